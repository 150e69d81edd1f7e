#pragma once

namespace vexmora::platform
{
// In screen pixels; right and bottom are past the last pixel, as the system gives them.
struct ScreenRect
{
    int left = 0, top = 0, right = 0, bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool encloses (const ScreenRect& r) const { return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom; }
    bool contains (int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
} // namespace vexmora::platform
