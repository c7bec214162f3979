/*
 * Loads the adapter library, has it fill in an operation table, and sends binds and whole-buffer
 * transfers through such tables. Load must succeed before Bind, which calls through the table in
 * record_. Trace lines come back through a static callback into a mutex-guarded list.
 */
#include "pipeadapter/NpxaPeer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace dbshift::npxa {

using namespace netlayer;

Layer::Layer() {
  protocol_.name = "ipc";
  settings_.sink = &Layer::Sink;
  // The callback gets this raw pointer back as its user argument, so the object must stay at one
  // address.
  settings_.sinkUser = this;
  global_.traceId = 80;
  global_.trace = &settings_;
}

Layer::~Layer() {
  if (library_ != nullptr) dlclose(library_);
}

bool Layer::Load(const std::string& path, std::string* why) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    if (why) *why = dlerror();
    return false;
  }
  auto init = reinterpret_cast<NlAdapterInit>(dlsym(library_, "_npxaini"));
  if (init == nullptr) {
    if (why) *why = "no _npxaini in " + path;
    return false;
  }
  // The result is only stored: Load returns true whatever the initialiser reports, so callers
  // check initResult().
  initResult_ = init(nullptr, &record_);
  return true;
}

int Layer::Bind(const std::string& text, NlAddress* addr, NlError* err) {
  NlNvList* list = nullptr;
  // Text that fails to parse returns -2 before addr or err is touched.
  if (nlnvcrs(text.data(), text.size(), &list) != 0) return -2;
  std::memset(addr, 0, sizeof *addr);
  addr->protocol = &protocol_;
  addr->global = &global_;
  int rc = record_.ops.bind(&global_, list, addr, err);
  nlnvdes(list);
  return rc;
}

void Layer::SetTracing(bool on) { settings_.flags = on ? 1 : 0; }

std::vector<std::string> Layer::TraceLines() {
  std::lock_guard lock(traceMutex_);
  return lines_;
}

void Layer::ClearTrace() {
  std::lock_guard lock(traceMutex_);
  lines_.clear();
}

void Layer::Sink(void* user, const char* line) {
  auto* self = static_cast<Layer*>(user);
  std::lock_guard lock(self->traceMutex_);
  self->lines_.emplace_back(line);
}

bool WriteAll(Connection& c, const uint8_t* data, std::size_t length) {
  // n carries the requested size in and the written size out; a short write counts as failure.
  std::size_t n = length;
  return c.ops->write(&c.object, const_cast<uint8_t*>(data), &n) == 0 && n == length;
}

bool ReadExactly(Connection& c, uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // With length 10 and a first read of 4, the next asks for 6 bytes at data + 4.
    std::size_t n = length - done;
    if (c.ops->read(&c.object, data + done, &n) != 0) return false;
    done += n;
  }
  return true;
}

std::string AdapterPath(const std::string& dir) { return dir + "/libNPXA80.so"; }

bool LoadBesideProgramAndBind(const char* program, const char* address, Layer& layer,
                              netlayer::NlAddress& addr) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminator, so its count sets the length; /opt/x/peer then yields
  // /opt/x/libNPXA80.so.
  std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::string why;
  if (!layer.Load(AdapterPath(exe.substr(0, exe.rfind('/'))), &why)) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return false;
  }
  netlayer::NlError err{};
  if (layer.Bind(address, &addr, &err) != 0) {
    std::fprintf(stderr, "%s: bind failed: %u\n", program, err.transport);
    return false;
  }
  return true;
}

}  // namespace dbshift::npxa
