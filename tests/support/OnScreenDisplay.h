#pragma once

// Tests in a suite whose name ends in "OnScreen" get a real (virtual) X display: keyboard focus
// and the mouse position need a window on a screen. When DISPLAY is unset, a private Xvfb server
// is started before the first test of the run and ends with the process; a run without such
// tests gets no display at all, even if a server happens to run on :0. The display must exist
// before JUCE first asks for the screen, hence the whole-run scope.
namespace OnScreenDisplay
{
    /** True when windows can be created: a display was given or the private server is up. */
    bool isAvailable();
}
