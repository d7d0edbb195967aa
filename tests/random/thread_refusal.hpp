// Makes the platform refuse a chosen thread creation, as it does when a
// process runs out of threads: this test program defines pthread_create,
// which std::thread calls, and forwards to the C library's unless armed.
#pragma once

namespace thread_refusal {

// Counting from the next thread creation, the k-th fails with EAGAIN
// (std::thread then throws std::system_error); k <= 0 disarms.
void refuse_thread_creation(int k);

}  // namespace thread_refusal
