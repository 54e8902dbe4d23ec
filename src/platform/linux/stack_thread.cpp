/*
 * Runs work on a new pthread with a stack of stack_bytes and joins it before returning. The call
 * therefore blocks like a direct call, and the pointer to work stays valid throughout. The result
 * is false only when the thread could not be set up or started.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

namespace vade {

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                         pthread_create(
                             &thread, &attr,
                             [](void* data) -> void* {
                                 (*static_cast<const std::function<void()>*>(data))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return true;
}

} // namespace vade
