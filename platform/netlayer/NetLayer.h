// The least of the Xandor network layer (NETL80 and BASE40) that a protocol
// adapter calls, and the records the layer exchanges with its adapters.
//
// Record layouts. The layer's 32-bit ABI fixes the offsets; on a 64-bit build
// pointers take 8 bytes, so a record whose pointers come before other fields
// moves those fields. Every record below states both sets of offsets and
// static_asserts the one that applies; fields that need not move keep the
// 32-bit offset on both.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace dbshift::netlayer {

inline constexpr bool kPtr32 = sizeof(void*) == 4;

// ---------------------------------------------------------------- tracing --

// Switch record reached from the trace settings; level 1 turns tracing on.
struct NlTraceSwitch {
  uint32_t reserved;
  uint32_t level;  // 4 on both ABIs
};

using NlTraceSink = void (*)(void* user, const char* line);

// Trace settings.                          32-bit   64-bit
//   flags (bit 0: trace)                   73       73
//   switch record                          76       80
//   sink, sink user (layer's own)          80, 84   88, 96
struct NlTraceSettings {
  uint8_t reserved[73];
  uint8_t flags;
  uint8_t pad[kPtr32 ? 2 : 6];
  NlTraceSwitch* traceSwitch;
  NlTraceSink sink;  // null: standard error
  void* sinkUser;
};

// Global context.                          32-bit   64-bit
//   trace identifier                       36       36
//   trace settings                         44       48
struct NlGlobal {
  uint8_t reserved[36];
  uint32_t traceId;
  uint8_t pad[kPtr32 ? 4 : 8];
  NlTraceSettings* trace;
};

// Protocol descriptor.                     32-bit   64-bit
//   protocol name text                     20       24
struct NlProtocol {
  uint8_t reserved[kPtr32 ? 20 : 24];
  const char* name;
};

// True when the settings ask for tracing (flag bit or switch level 1).
bool nlTraceOn(const NlTraceSettings* settings);

// One trace line "<routine>: <text>", written to the settings' sink.
void nldtr1(uint32_t traceId, const NlTraceSettings* settings, const char* routine,
            const char* format, ...) __attribute__((format(printf, 4, 5)));
void nldtr1v(uint32_t traceId, const NlTraceSettings* settings, const char* routine,
             const char* format, va_list args);

// ---------------------------------------------------------------- records --

// Error record (no pointers: the same on both ABIs).
struct NlError {
  uint32_t reserved;
  uint32_t transport;  // 4: transport error number
  uint16_t os;         // 8: operating-system error
  uint16_t pad;
  uint32_t second;     // 12: always 0
};

// Address record.                          32-bit   64-bit
//   protocol descriptor                    0        0
//   global context                         4        8
//   address flags                          8        16
//   retry class                            9        17
//   connection name length                 16       20
//   connection name text                   20 (64)  24 (60)
//   protocol flags                         84       84
//   pipe name length                       88       88
//   pipe name                              92 (384) 92 (384)
//   size                                   476      480 (tail padding)
struct NlAddress {
  NlProtocol* protocol;
  NlGlobal* global;
  uint8_t flags;
  uint8_t retryClass;
  uint8_t pad1[kPtr32 ? 6 : 2];
  uint32_t connNameLength;
  char connName[kPtr32 ? 64 : 60];
  uint16_t protocolFlags;
  uint16_t pad2;
  uint32_t pipeNameLength;
  char pipeName[384];
};

inline constexpr uint8_t kAddrNoPipe = 1;     // no pipe named: a listener makes one up
inline constexpr uint8_t kAddrLocal = 4;      // no server given
inline constexpr uint16_t kProtoIpc = 1;      // protocol name begins with "ipc"
inline constexpr std::size_t kPipeNameMax = sizeof(NlAddress::pipeName);

// Connection information record.           32-bit   64-bit
//   1024                                   0        0
//   1                                      4        4
//   connection options                     6        6
//   776                                    10       10
//   address record                         20       24
//   address record, second copy            496      504
//   size                                   972      984
struct NlInfo {
  uint32_t magic1024;
  uint16_t one;
  uint16_t options;
  uint16_t pad1;
  uint16_t magic776;
  uint8_t pad2[kPtr32 ? 8 : 12];
  NlAddress address;
  NlAddress address2;
};

struct NlOpTable;

// Connection object.                       32-bit   64-bit
//   adapter's connection context           0        0
//   global context                         4        8
//   poll tests asked for                   8        16
//   poll result                            9        17
//   error record                           16       24
//   accept target                          20       32
struct NlConnection {
  void* context;
  NlGlobal* global;
  uint8_t pollTests;
  uint8_t pollResult;
  uint8_t pad[6];
  NlError* error;
  NlConnection* acceptTarget;
};

inline constexpr uint8_t kPollWritable = 1;
inline constexpr uint8_t kPollReadable = 2;
inline constexpr uint8_t kPollIncoming = 8;

// Poll descriptor.                         32-bit          64-bit
//   four lists of connection objects       16,20,24,28     16,24,32,40
//   entries in each list                   32,36,40,44     48,52,56,60
//   ready count                            48              64
//   option bits                            56              72
struct NlPollDescriptor {
  uint8_t reserved[16];
  NlConnection** lists[4];
  uint32_t counts[4];
  uint32_t ready;
  uint32_t pad1;
  uint16_t options;
  uint8_t pad2[kPtr32 ? 6 : 6];
};

inline constexpr uint16_t kPollOptNonBlocking = 1;
inline constexpr uint16_t kPollOptBlockingAfter = 2;
inline constexpr uint16_t kPollOptPoll = 4;

struct NlNvList;

// The adapter's operation table, 25 slots in the layer's order.
using NlBindFn = int (*)(NlGlobal*, NlNvList*, NlAddress*, NlError*);
using NlConnectFn = int (*)(int kind, NlAddress*, NlOpTable** newOps, NlConnection*,
                            NlInfo*, NlError*);
using NlConnFn = int (*)(NlConnection*);
using NlTransferFn = int (*)(NlConnection*, uint8_t* buffer, std::size_t* length);
using NlControlFn = int (*)(NlConnection*, int kind, uint32_t argument);
using NlResultFn = int (*)(NlConnection*, intptr_t* result);
using NlPollFn = int (*)(NlGlobal*, NlPollDescriptor*, int32_t timeout, NlError*);

struct NlOpTable {
  NlBindFn bind;               // 1
  NlBindFn addressToText;      // 2
  NlConnectFn connect;         // 3
  NlConnFn disconnect;         // 4
  NlTransferFn write;          // 5
  NlTransferFn read;           // 6
  NlControlFn control;         // 7
  NlConnFn nop;                // 8
  NlConnFn unsupported9;       // 9
  NlResultFn moreData;         // 10
  NlPollFn poll;               // 11
  NlConnFn unsupported12_17[6];  // 12..17
  NlConnFn unsupported18;      // 18
  NlResultFn handle;           // 19
  NlTransferFn write20;        // 20
  NlTransferFn read21;         // 21
  NlTransferFn write22;        // 22
  NlTransferFn read23;         // 23
  NlConnFn unsupported24_25[2];  // 24, 25
};

inline constexpr int kConnCall = 1, kConnListen = 2, kConnAccept = 3, kConnUnsupported = 4,
                     kConnInfo = 6, kConnHandleLimit = 7;

// Adapter record.                          32-bit   64-bit
//   banner length                          8        8
//   description length                     12       12
//   description text                       24       24
//   operation table (25 slots)             56 (100) 56 (200)
//   banner                                 156      256
struct NlAdapterRecord {
  uint8_t reserved0[8];
  uint32_t bannerLength;
  uint32_t descriptionLength;
  uint8_t reserved1[8];
  const char* description;
  uint8_t reserved2[kPtr32 ? 28 : 24];
  NlOpTable ops;
  char banner[128];
};

using NlAdapterInit = int (*)(void* ignored, NlAdapterRecord* record);

// ------------------------------------------------------- name-value lists --

// The layer's address syntax: "(NAME=value)" or "(NAME=(CHILD=...)(...))";
// a value holding parentheses, '=' or blanks at its ends is written in
// double quotes. Names compare without regard to letter case.

// Parses `text` into a new list; 0 on success.
int nlnvcrs(const char* text, std::size_t length, NlNvList** out);
void nlnvdes(NlNvList* list);
// Writes the list as text (NUL-terminated, truncated to `size`); returns the
// full length.
std::size_t nlnvtos(const NlNvList* list, char* buffer, std::size_t size);
// The child list named `name` (alias list allowed), or null.
NlNvList* nlnvfind(NlNvList* list, const char* name);

// Keyword lists name one keyword per entry with its aliases separated by
// colons ("SERVER:SRV:SVR"); lookups look at the direct children of `list`.

// Values and lengths of each keyword (null and 0 when absent or not a
// value); non-zero when `list` is not a list.
int nlnvlet(const NlNvList* list, const char* const* keywords, std::size_t count,
            const char** values, std::size_t* lengths);
// Non-zero when `list` holds a keyword in neither list; the first such
// keyword, up to 20 characters, goes to `stranger` (21 bytes).
int nlnvcet(const NlNvList* list, const char* const* first, std::size_t firstCount,
            const char* const* second, std::size_t secondCount, char* stranger);
// Sets each keyword (its first name) to the value, replacing an existing one;
// 0 on success.
int nlnviet(NlNvList* list, const char* const* keywords, std::size_t count,
            const char* const* values, const std::size_t* lengths);

// ------------------------------------------------------------- banner ------

// Formats "<text> for Linux: Version a.b.c.d.e - Production" from the
// version in `flags` (0x08004000 is 8.0.4.0.0) into `out` (NUL-terminated,
// truncated); returns 0 and the length in `outLength`.
int nlbamsg(uint32_t flags, const char* text, std::size_t textLength, char* out,
            std::size_t outSize, uint32_t* outLength);

// ------------------------------------------------------------- time --------

// Current time in the layer's units (hundredths of a second, monotonic).
uint32_t snltmgcs();
// Units elapsed since `start`.
uint32_t nltmdif(uint32_t start);
// Replaces the clock (null restores the real one); for tests.
void nltmSetClockForTesting(uint32_t (*clock)());

// ------------------------------------------------------------- memory ------

// BASE40 ordinals 220, 222, 246 and 11.
void* Base40Allocate(std::size_t size);
void Base40Free(void* block);
// When non-zero the adapter allocates through Base40Allocate.
extern int g_base40AllocSwitch;
// Blocks handed out by Base40Allocate and not yet freed (for tests).
long Base40LiveBlocks();
// 0 when the first n characters of both texts are equal (letter case ignored,
// as the layer compares protocol names).
int Base40CompareN(const char* a, const char* b, std::size_t n);

// ------------------------------------------------------ layout checks ------
#define NL_AT(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (kPtr32 ? (off32) : (off64)), #type "." #field)
NL_AT(NlTraceSwitch, level, 4, 4);
NL_AT(NlTraceSettings, flags, 73, 73);
NL_AT(NlTraceSettings, traceSwitch, 76, 80);
NL_AT(NlGlobal, traceId, 36, 36);
NL_AT(NlGlobal, trace, 44, 48);
NL_AT(NlProtocol, name, 20, 24);
NL_AT(NlError, transport, 4, 4);
NL_AT(NlError, os, 8, 8);
NL_AT(NlError, second, 12, 12);
NL_AT(NlAddress, global, 4, 8);
NL_AT(NlAddress, flags, 8, 16);
NL_AT(NlAddress, retryClass, 9, 17);
NL_AT(NlAddress, connNameLength, 16, 20);
NL_AT(NlAddress, connName, 20, 24);
NL_AT(NlAddress, protocolFlags, 84, 84);
NL_AT(NlAddress, pipeNameLength, 88, 88);
NL_AT(NlAddress, pipeName, 92, 92);
static_assert(sizeof(NlAddress) == (kPtr32 ? 476 : 480));
NL_AT(NlInfo, one, 4, 4);
NL_AT(NlInfo, options, 6, 6);
NL_AT(NlInfo, magic776, 10, 10);
NL_AT(NlInfo, address, 20, 24);
NL_AT(NlInfo, address2, 496, 504);
static_assert(sizeof(NlInfo) == (kPtr32 ? 972 : 984));
NL_AT(NlConnection, global, 4, 8);
NL_AT(NlConnection, pollTests, 8, 16);
NL_AT(NlConnection, pollResult, 9, 17);
NL_AT(NlConnection, error, 16, 24);
NL_AT(NlConnection, acceptTarget, 20, 32);
NL_AT(NlPollDescriptor, lists, 16, 16);
NL_AT(NlPollDescriptor, counts, 32, 48);
NL_AT(NlPollDescriptor, ready, 48, 64);
NL_AT(NlPollDescriptor, options, 56, 72);
static_assert(sizeof(NlOpTable) == 25 * sizeof(void*));
NL_AT(NlAdapterRecord, bannerLength, 8, 8);
NL_AT(NlAdapterRecord, descriptionLength, 12, 12);
NL_AT(NlAdapterRecord, description, 24, 24);
NL_AT(NlAdapterRecord, ops, 56, 56);
NL_AT(NlAdapterRecord, banner, 156, 256);
#undef NL_AT

}  // namespace dbshift::netlayer
