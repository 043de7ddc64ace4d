#pragma once

// Atoms that JUCE uses on every new window without checking that they exist. A window manager
// makes them; on a bare X server (Xvfb) they must be interned before the first window, or its
// requests fail.
namespace KestruneTest
{
    inline constexpr const char* windowManagerAtoms[] {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"
    };
} // namespace KestruneTest
