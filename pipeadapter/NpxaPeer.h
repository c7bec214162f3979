// What the network layer does around the adapter, for the peer programs and
// the tests: load the library, initialise it, bind addresses, keep connection
// objects and collect trace lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/netlayer/NetLayer.h"

namespace dbshift::npxa {

class Layer {
 public:
  Layer();
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // dlopen + _npxaini; false with the reason when the library cannot be used.
  bool Load(const std::string& path, std::string* why);

  // Parses `text` ("(ADDRESS=(PROTOCOL=IPC)(PIPE=x))") and binds it.
  int Bind(const std::string& text, netlayer::NlAddress* addr, netlayer::NlError* err);

  void SetTracing(bool on);
  std::vector<std::string> TraceLines();
  void ClearTrace();

  const netlayer::NlOpTable& ops() const { return record_.ops; }
  const netlayer::NlAdapterRecord& record() const { return record_; }
  int initResult() const { return initResult_; }
  netlayer::NlGlobal* global() { return &global_; }

 private:
  static void Sink(void* user, const char* line);
  void* library_ = nullptr;
  netlayer::NlAdapterRecord record_{};
  int initResult_ = 0;
  netlayer::NlProtocol protocol_{};
  netlayer::NlTraceSettings settings_{};
  netlayer::NlGlobal global_{};
  std::mutex traceMutex_;
  std::vector<std::string> lines_;
};

// A connection object with its error record, as the layer keeps them.
struct Connection {
  netlayer::NlConnection object{};
  netlayer::NlError error{};
  netlayer::NlOpTable* ops = nullptr;
  netlayer::NlInfo info{};
  Connection() { object.error = &error; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// Whole-buffer transfers through the connection's operation table.
bool WriteAll(Connection& c, const uint8_t* data, std::size_t length);
bool ReadExactly(Connection& c, uint8_t* data, std::size_t length);

// Where the adapter library sits beside a program in `dir`.
std::string AdapterPath(const std::string& dir);

// For the two peer programs: loads the adapter beside the running program
// and binds `address`; on failure says why on stderr, as `program`.
bool LoadBesideProgramAndBind(const char* program, const char* address, Layer& layer,
                              netlayer::NlAddress& addr);

}  // namespace dbshift::npxa
