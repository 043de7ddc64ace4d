#pragma once

namespace KestruneTest
{
    /** Top-level windows (dialogs, popup menus) need an X display. On first use this starts a
        private Xvfb for the test process and points DISPLAY at it; it ends with the process.
        Returns false when no display could be had. Call before the first window is made. */
    bool ensureDisplay();
} // namespace KestruneTest
