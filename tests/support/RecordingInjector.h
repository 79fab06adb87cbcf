#pragma once
// Records every pointer injection call, in order. The report stream makes
// its calls on a thread of its own while a test reads them, so every read
// and change of the record takes its lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/input/MouseEvent.h"

class RecordingInjector : public MouseInjector {
public:
    struct Call {
        uint32_t flags;
        int32_t dx;
        int32_t dy;
        bool operator==(const Call&) const = default;
    };

    // The calls so far; each read is a copy taken under the lock.
    class Calls {
    public:
        size_t size() const
        {
            const std::lock_guard lock(mutex_);
            return calls_.size();
        }
        bool empty() const { return size() == 0; }
        Call operator[](size_t i) const
        {
            const std::lock_guard lock(mutex_);
            return calls_.at(i);
        }
        Call back() const
        {
            const std::lock_guard lock(mutex_);
            return calls_.back();
        }
        std::vector<Call> all() const
        {
            const std::lock_guard lock(mutex_);
            return calls_;
        }
        void clear()
        {
            const std::lock_guard lock(mutex_);
            calls_.clear();
        }
        friend bool operator==(const Calls& calls, const std::vector<Call>& expected)
        {
            return calls.all() == expected;
        }
        friend void PrintTo(const Calls& calls, std::ostream* os)
        {
            *os << "{";
            for (const Call& c : calls.all())
                *os << " {" << c.flags << ", " << c.dx << ", " << c.dy << "}";
            *os << " }";
        }

    private:
        friend class RecordingInjector;
        mutable std::mutex mutex_;
        std::vector<Call> calls_;
    };
    Calls calls;
    // The index of the call that throws, as a failing backend does; -1 never.
    // The failed call is not recorded: it did not reach the system.
    std::atomic<int> failAt{-1};

    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        const std::lock_guard lock(calls.mutex_);
        if (static_cast<int>(calls.calls_.size()) == failAt)
            throw std::runtime_error("mouse_event failed");
        calls.calls_.push_back({flags, dx, dy});
    }
};
