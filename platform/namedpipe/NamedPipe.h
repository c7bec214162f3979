// Windows named pipes, carried over Unix domain stream sockets.
//
// A pipe name "\\server\pipe\name" maps to a socket in the pipe folder
// (DBSHIFT_PIPE_DIR, else /tmp/.dbshift-pipes, shared with the sticky bit
// like /tmp/.X11-unix). Only this machine is reachable: the server "." or this
// host's name (or "localhost"); any other server gives ERROR_FILE_NOT_FOUND.
// Pipe names ignore letter case, as on Windows.
//
// One listening socket serves every instance of a name within the creating
// process; another process cannot create instances of a name that is in use
// (ERROR_ACCESS_DENIED). The listen backlog follows the number of free
// instances, so a client finds ERROR_PIPE_BUSY when every instance is taken.
//
// Differences a caller may notice:
// - every pipe carries a byte stream; message type and message read mode are
//   accepted but message boundaries are not kept. All instances of a name must
//   still ask for the same type (ERROR_ACCESS_DENIED otherwise);
// - ReadFile at the end of the peer's data returns TRUE with zero bytes (the
//   socket's end-of-file) rather than ERROR_BROKEN_PIPE; PeekNamedPipe and
//   ConnectNamedPipe do report a departed peer as Windows does;
// - WaitNamedPipeA, when it succeeds, already holds the connection for the
//   next CreateFileA of the same name on the same thread;
// - FILE_FLAG_OVERLAPPED is ignored (every call completes before it returns);
// - the security descriptor knows one thing: whether every account may
//   connect (socket file mode 0666) or only the owner (0600).
#pragma once

#include <cstdint>

namespace dbshift::namedpipe {

using DWORD = uint32_t;
using BOOL = int;
using HANDLE = intptr_t;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Windows error numbers kept by this layer.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// Open modes, pipe modes and flags.
inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_NOWAIT = 0x1;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x0;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;

// Rights an access list can grant every account.
inline constexpr DWORD PIPE_EVERYONE_CONNECT = GENERIC_READ | GENERIC_WRITE;

struct ACL {
  DWORD everyoneAccess;  // rights granted to every account
};
struct SECURITY_DESCRIPTOR {
  DWORD revision;
  BOOL daclPresent;
  DWORD everyoneAccess;
};
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* sd, DWORD revision);
// A present DACL with null `acl` grants every account everything, as on
// Windows; this layer can still only let them connect.
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* sd, BOOL present, const ACL* acl,
                               BOOL defaulted);

HANDLE CreateNamedPipeA(const char* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        const SECURITY_ATTRIBUTES* security);
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WaitNamedPipeA(const char* name, DWORD timeOut);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* read, DWORD* available,
                   DWORD* leftThisMessage);
BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* maxCollection,
                             const DWORD* collectTimeout);
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE handle);
BOOL GetComputerNameA(char* buffer, DWORD* size);
DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);
// Raises the process's open-file limit to at least `count`; returns the
// number of handles available.
unsigned SetHandleCount(unsigned count);

// Divides every wait of WaitNamedPipeA and Sleep (tests shorten the clock
// with it); 1 restores real time.
void SetWaitDivisorForTesting(unsigned divisor);
// Called with the asked-for milliseconds of every Sleep (null: none).
void SetSleepObserverForTesting(void (*observer)(DWORD milliseconds));
// The socket path a pipe name maps to ("" for a name that is not a pipe
// name of this machine).
const char* PipeSocketPathForTesting(const char* name);
// Open handles of this process.
long OpenHandleCountForTesting();

}  // namespace dbshift::namedpipe
