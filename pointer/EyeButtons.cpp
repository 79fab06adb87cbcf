/*
 * Maps eye records to mouse button events and tracks which buttons they hold down. A record and
 * the stop of the link take the same path: one function builds an EyeAction, inject sends its
 * events and updates the caller's EyeButtons. Both entry points need the same EyeButtons, or the
 * stop would not know what to release.
 */
#include "pointer/EyeButtons.h"

EyeAction eyeEventFor(uint8_t tag, uint8_t value)
{
    switch (tag) {
    case eye::RightEye:
        if (value == eye::Closed)
            return {{MOUSEEVENTF_RIGHTDOWN}, {.leftEye = std::nullopt, .rightEye = true}};
        if (value == eye::Opened)
            return {{MOUSEEVENTF_RIGHTUP}, {.leftEye = std::nullopt, .rightEye = false}};
        break;
    case eye::LeftEye:
        if (value == eye::Closed)
            return {{MOUSEEVENTF_LEFTDOWN}, {.leftEye = true, .rightEye = std::nullopt}};
        if (value == eye::Opened)
            return {{MOUSEEVENTF_LEFTUP}, {.leftEye = false, .rightEye = std::nullopt}};
        break;
    case eye::DoubleClick:
        // Four calls with nothing between them: the system's own double-click
        // detection joins them. The indicator stays checked afterwards.
        if (value == eye::Closed)
            return {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                    {.leftEye = true, .rightEye = std::nullopt}};
        break;
    default:
        break;
    }
    return {};
}

// A double click sets and clears left twice, so it leaves nothing to release.
void EyeButtons::apply(uint32_t event)
{
    // clang-format off
    switch (event) {
    case MOUSEEVENTF_LEFTDOWN: left = true; break;
    case MOUSEEVENTF_LEFTUP: left = false; break;
    case MOUSEEVENTF_RIGHTDOWN: right = true; break;
    case MOUSEEVENTF_RIGHTUP: right = false; break;
    default: break;
    }
    // clang-format on
}

EyeAction releaseOnStop(const EyeButtons& held)
{
    EyeAction action;
    if (held.left) {
        action.events.push_back(MOUSEEVENTF_LEFTUP);
        action.indicators.leftEye = false;
    }
    if (held.right) {
        action.events.push_back(MOUSEEVENTF_RIGHTUP);
        action.indicators.rightEye = false;
    }
    return action;
}

namespace {

void inject(const EyeAction& action, EyeButtons& held, MouseInjector& injector)
{
    for (uint32_t event : action.events) {
        injector.mouse_event(event, 0, 0);
        // Comes after the call: a release that throws leaves its flag set, so the next
        // releaseEyeButtons tries it again.
        held.apply(event);
    }
}

} // namespace

IndicatorChange handleEyeRecord(uint8_t tag, uint8_t value, EyeButtons& held, MouseInjector& injector)
{
    const EyeAction action = eyeEventFor(tag, value);
    inject(action, held, injector);
    return action.indicators;
}

IndicatorChange releaseEyeButtons(EyeButtons& held, MouseInjector& injector)
{
    // The releases pass through apply as well, which clears held, so a second call injects
    // nothing.
    const EyeAction action = releaseOnStop(held);
    inject(action, held, injector);
    return action.indicators;
}
