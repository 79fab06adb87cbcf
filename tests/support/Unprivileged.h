#pragma once
// Runs a piece of a test as a user without privileges, even when the tests run
// as root: on a thread of its own whose effective capabilities are dropped, so
// that file and folder permissions hold for it. The rest of the process keeps
// what it had.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

inline void runUnprivileged(const std::function<void()>& body)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
            if (::syscall(SYS_capget, &header, data) != 0)
                throw std::runtime_error(std::string("capget: ") + std::strerror(errno));
            for (auto& d : data)
                d.effective = 0;
            if (::syscall(SYS_capset, &header, data) != 0)
                throw std::runtime_error(std::string("capset: ") + std::strerror(errno));
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
