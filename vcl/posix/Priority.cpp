// Thread priorities on Linux.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vcl/Platform.h"

namespace {

// Linux schedules normal threads by their nice value, per thread (the kernel's thread id
// names the thread to setpriority). Windows' steps map onto nice values; tpIdle also
// takes the idle scheduling class, which is what "run only when nothing else wants to"
// means on Linux.
int NiceOf(TThreadPriority p) {
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    return 0;
}

} // namespace

namespace vcl::detail {

long CurrentNativeThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

void ApplyThreadPriority(long nativeId, TThreadPriority priority) {
    // Lowering is always allowed; raising (or coming back up after lowering) needs
    // CAP_SYS_NICE or an RLIMIT_NICE allowance. Without them the calls fail with EPERM or
    // EACCES and the thread keeps the priority it has.
    sched_param param{};
    const auto tid = static_cast<pid_t>(nativeId);
    const int policy = ::sched_getscheduler(tid);
    if (priority == tpIdle && policy != SCHED_IDLE) ::sched_setscheduler(tid, SCHED_IDLE, &param);
    if (priority != tpIdle && policy == SCHED_IDLE) ::sched_setscheduler(tid, SCHED_OTHER, &param);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(nativeId), NiceOf(priority));
}

} // namespace vcl::detail
