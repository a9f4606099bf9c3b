#include "LastError.h"

#include <cerrno>
#include <cstring>

#include "winapi/Errors.h"

namespace winapi::detail {
namespace {

struct LastError {
    DWORD code = ERROR_SUCCESS;
    int err = 0;        // errno behind `code`, 0 when the error is the layer's own
    std::string device; // set only after a failed CreateFileA
};
thread_local LastError tLast;

} // namespace

DWORD ErrnoToError(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EINTR:
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EIO:
    case EPIPE: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

BOOL FailErrno(int err) {
    tLast = {ErrnoToError(err), err, {}};
    return FALSE;
}

BOOL Fail(DWORD code) {
    tLast = {code, 0, {}};
    return FALSE;
}

void FailOpen(DWORD code, int err, const std::string& device) { tLast = {code, err, device}; }

BOOL FailLost(int err, const std::string& device) {
    tLast = {ERROR_DEVICE_REMOVED, err, device};
    return FALSE;
}

bool IsLossErrno(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

} // namespace winapi::detail

DWORD GetLastError() { return winapi::detail::tLast.code; }

void SetLastError(DWORD code) { winapi::detail::tLast = {code, 0, {}}; }

namespace winapi {

bool IsLineLost(DWORD code) { return code == ERROR_DEVICE_REMOVED; }

std::string ErrorText(DWORD code) {
    const auto& last = detail::tLast;
    std::string text;
    if (code == last.code && last.err != 0) {
        if (!last.device.empty()) text = detail::OpenFailureAdvice(last.err, last.device);
        if (text.empty()) text = std::strerror(last.err);
    } else {
        switch (code) {
        case ERROR_SUCCESS: text = "The operation completed successfully."; break;
        case ERROR_FILE_NOT_FOUND: text = "The system cannot find the file."; break;
        case ERROR_ACCESS_DENIED: text = "Access is denied."; break;
        case ERROR_INVALID_HANDLE: text = "The handle is invalid."; break;
        case ERROR_NOT_ENOUGH_MEMORY:
            text = "Not enough memory resources are available to process this command.";
            break;
        case ERROR_BAD_COMMAND: text = "The device does not recognize the command."; break;
        case ERROR_GEN_FAILURE: text = "A device attached to the system is not functioning."; break;
        case ERROR_SHARING_VIOLATION:
            text = "The process cannot access the file because it is being used by another process.";
            break;
        case ERROR_NOT_SUPPORTED: text = "The request is not supported."; break;
        case ERROR_INVALID_PARAMETER: text = "The parameter is incorrect."; break;
        case ERROR_SEM_TIMEOUT: text = "The semaphore timeout period has expired."; break;
        case ERROR_OPERATION_ABORTED:
            text = "The I/O operation has been aborted because of either a thread exit or an application "
                   "request.";
            break;
        case ERROR_IO_INCOMPLETE: text = "Overlapped I/O event is not in a signaled state."; break;
        case ERROR_IO_PENDING: text = "Overlapped I/O operation is in progress."; break;
        case ERROR_DEVICE_REMOVED: text = "The device has been removed."; break;
        default: text = "Error " + std::to_string(code); break;
        }
    }
    if (code == last.code && !last.device.empty()) text = last.device + ": " + text;
    return text;
}

} // namespace winapi
