#pragma once
// A notification area host that is there or not, as the test says.
#include "platform/tray/TrayHost.h"

class FakeTrayHost : public TrayHost {
public:
    explicit FakeTrayHost(bool present = true) : present_(present) {}
    bool present() const override { return present_; }
    void set(bool present)
    {
        if (present == present_)
            return;
        present_ = present;
        emit presenceChanged(present);
    }

private:
    bool present_;
};
