#pragma once

// The main window's fixed size.
inline constexpr int window_width = 600;
inline constexpr int window_height = 500;

struct WindowOrigin {
    int x;
    int y;
    bool operator==(const WindowOrigin&) const = default;
};

// Where the window's top-left corner goes so that it sits in the middle of a screen of that
// size: half the room left over, truncated toward zero (683.5 gives 683, -0.5 gives 0, -1.5
// gives -1). A negative value puts the window that far beyond the screen's left or top edge.
constexpr WindowOrigin centred_origin(int screen_width, int screen_height)
{
    // Integer division truncates toward zero, as the rule wants.
    return {(screen_width - window_width) / 2, (screen_height - window_height) / 2};
}
