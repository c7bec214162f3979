/*
 * Maps failures of the standard library and the operating system to the numbered ErrorInfo used
 * everywhere else, and passes text printed by libraries to an optional sink. Exceptions are sorted
 * by type first; those that carry an errno value then get their number from the errno table.
 */
#include "platform/errors/Error.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace dbshift {

int32_t FaultFromErrno(int err) {
  switch (err) {
    case ENOMEM: return kFaultOutOfMemory;
    case ENOENT: return kFaultFileNotFound;
    case ENOTDIR: return kFaultPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kFaultPermissionDenied;
    case EEXIST: return kFaultFileExists;
    case ENOSPC:
    case EDQUOT: return kFaultDiskFull;
    case EMFILE:
    case ENFILE: return kFaultTooManyFiles;
    case EIO: return kFaultDeviceIO;
    case ENXIO:
    case ENODEV: return kFaultDeviceUnavailable;
    case ENAMETOOLONG:
    case EINVAL: return kFaultBadFileName;
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return kFaultPathAccess;
    case EXDEV: return kFaultPathAccess;
    default: return kFaultInternal;
  }
}

ErrorInfo ClassifyCurrentException() {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type; with
    // none active, this would call std::terminate. Derived classes must stay ahead of their bases:
    // filesystem_error before system_error, and std::exception after them all.
    throw;
  } catch (const Error& e) {
    return e.info();
  } catch (const std::bad_alloc& e) {
    return {kFaultOutOfMemory, "Out of memory", ""};
  } catch (const std::filesystem::filesystem_error& e) {
    return {FaultFromErrno(e.code().value()), e.what(), ""};
  } catch (const std::system_error& e) {
    // Only these two categories hold errno values; a code from another category could share a
    // number by chance.
    int32_t n = e.code().category() == std::generic_category() ||
                        e.code().category() == std::system_category()
                    ? FaultFromErrno(e.code().value())
                    : kFaultInternal;
    return {n, e.what(), ""};
  } catch (const std::out_of_range& e) {
    return {kFaultSubscript, e.what(), ""};
  } catch (const std::overflow_error& e) {
    return {kFaultOverflow, e.what(), ""};
  } catch (const std::invalid_argument& e) {
    return {kFaultInvalidCall, e.what(), ""};
  } catch (const std::exception& e) {
    return {kFaultInternal, e.what(), ""};
  } catch (...) {
    return {kFaultInternal, "Unknown internal fault", ""};
  }
}

namespace {
// A plain pointer without a lock, shared by all threads.
LibraryMessageSink g_librarySink = nullptr;
}

void SetLibraryMessageSink(LibraryMessageSink sink) { g_librarySink = sink; }

void LibraryMessage(std::string_view text) {
  if (g_librarySink == nullptr) return;
  while (!text.empty()) {
    // "a\r\n\nb" reaches the sink as "a" and "b": the carriage return is cut and blank lines are
    // skipped.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) g_librarySink(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace dbshift
