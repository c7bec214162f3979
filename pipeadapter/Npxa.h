// NPXA80: the named-pipe protocol adapter of the Xandor network layer.
// The layer loads libNPXA80.so, calls _npxaini once and from then on calls
// the adapter only through the operation table it filled in.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/namedpipe/NamedPipe.h"
#include "platform/netlayer/NetLayer.h"

extern "C" int _npxaini(void* ignored, dbshift::netlayer::NlAdapterRecord* record);

namespace dbshift::npxa {

using netlayer::kPtr32;

inline constexpr char kDescription[] = "Windows NT Named Pipes IPC NT Protocol Adaptor";

// Header of a connection context, which the layer may read.
//                                          32-bit   64-bit
//   state bits                             0        0
//   global context                         4        8
//   776                                    10       18
//   2                                      12       20
//   1, 1                                   14, 16   22, 24
//   connection options                     18       26
struct ContextHeader {
  uint16_t state;
  uint8_t pad1[kPtr32 ? 2 : 6];
  netlayer::NlGlobal* global;
  uint8_t pad2[2];
  uint16_t infoTag;
  uint16_t two;
  uint16_t oneA;
  uint16_t oneB;
  uint16_t options;
};
static_assert(offsetof(ContextHeader, global) == (kPtr32 ? 4 : 8));
static_assert(offsetof(ContextHeader, infoTag) == (kPtr32 ? 10 : 18));
static_assert(offsetof(ContextHeader, options) == (kPtr32 ? 18 : 26));

inline constexpr uint16_t kStateClient = 1;
inline constexpr uint16_t kStateConnected = 2;
inline constexpr uint16_t kStateListening = 8;

struct Context {
  ContextHeader header;
  netlayer::NlAddress address;   // first copy: carries the handle number as its name
  netlayer::NlAddress address2;  // second copy: name length cleared
  netlayer::NlOpTable ops;
  namedpipe::HANDLE pipe;
  std::atomic<uint8_t> readBlocked;  // set while a read waits (option bit 0 clear)
  uint8_t fromBase40;                // which allocator the block came from
};

// Transport error numbers.
inline constexpr uint32_t kErrMemory = 501, kErrBadOperation = 502, kErrAddress = 503,
                          kErrUnsupported = 504, kErrClosing = 506, kErrEndOfFile = 507,
                          kErrNameTooLong = 509, kErrNoSuchPipe = 511, kErrOther = 530;

}  // namespace dbshift::npxa
