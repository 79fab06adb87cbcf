#pragma once
// Icon handles and the icon object: an image is named by a small number, the
// handle the notification area's record carries, for as long as it is held.
#include <QIcon>

#include <cstdint>
#include <functional>

// Our own icon handle: a small number that names an image; 0 is none.
using HICON = uint32_t;

inline constexpr uintptr_t IDI_WINLOGO = 32517;

// Icon handles. A registered image keeps its handle until it is released.
HICON RegisterIcon(const QIcon& image);
void ReleaseIcon(HICON icon);
// The image of a handle; a null icon for a handle that names none.
QIcon IconFromHandle(HICON icon);
// The stock icons; only IDI_WINLOGO is known, anything else gives 0.
HICON LoadIconA(const void* module, uintptr_t id);

// An icon object: one image, its handle, and a change notification.
class TIcon {
public:
    TIcon() = default;
    explicit TIcon(const QIcon& image) { SetImage(image); }
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // Copies the other's image, then notifies.
    void Assign(const TIcon& source);
    // Takes a new image, then notifies.
    void SetImage(const QIcon& image);
    const QIcon& Image() const { return image_; }
    bool Empty() const { return image_.isNull(); }
    // 0 while empty.
    HICON Handle() const { return handle_; }

    std::function<void(TIcon* Sender)> OnChange;

private:
    void replace(const QIcon& image);

    QIcon image_;
    HICON handle_ = 0;
};
