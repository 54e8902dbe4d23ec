// Makes chosen system calls fail on one thread, so a test can show how code
// meets a failing call without taking from the whole process what its other
// threads need: a lowered descriptor limit is every thread's, and a thread
// that needs a descriptor then (the tool watchdog's keeper, the sanitizers'
// own memory probe) fails in a way no test meant.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <vector>

#if !defined(__x86_64__)
#error "the filter below knows the x86_64 calls only"
#endif

namespace vade::testing {

// From now on each of `calls` (SYS_ numbers) fails with `error` on the
// calling thread and on every thread and process it starts later, for the
// rest of their lives; no other thread is touched. A test therefore calls it
// on a thread of its own. False, with errno, when the kernel refuses.
inline bool refuse_calls(std::initializer_list<long> calls, int error) {
    std::vector<sock_filter> code{
        // A call made through another ABI has other numbers: let it be.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long call : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without privileges a filter needs no_new_privs, which, like the filter,
    // binds only this thread and what it starts.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace vade::testing
