// Helper for the real-window test: renders the editor headlessly, finds and resizes the
// Standalone app's window on an X server, and compares a screenshot with a headless render.
//
//   kestrune_window_probe render WIDTH HEIGHT OUT.png
//   kestrune_window_probe prepare-display                 (interns the atoms JUCE expects a window manager to have made)
//   kestrune_window_probe find-window TITLE               (prints: id x y width height)
//   kestrune_window_probe place WINDOW-ID X Y WIDTH HEIGHT
//   kestrune_window_probe park-pointer X Y
//   kestrune_window_probe compare SCREENSHOT.png RENDER.png DIFF.png WINDOW-X WINDOW-Y
//   kestrune_window_probe wm-name                         (the running window manager's name, as it announces it)
//   kestrune_window_probe size-hints WINDOW-ID            (WM_NORMAL_HINTS: flags min-w min-h max-w max-h
//                                                          aspect-min-x aspect-min-y aspect-max-x aspect-max-y base-w base-h)
//   kestrune_window_probe wm-moveresize WINDOW-ID X Y WIDTH HEIGHT   (asks the window manager, as a pager does)
//   kestrune_window_probe wm-maximise WINDOW-ID 1|0

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "OrvendalProductInfo.h"

#include "../support/FaceplateSettle.h"
#include "../support/WindowManagerAtoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>

namespace
{
    // A file that is missing or isn't a readable image gives an invalid Image, which compare tests
    // for before it reads any pixel. Converting to ARGB gives both pictures one pixel layout
    // whatever the PNGs held.
    juce::Image loadPng (const juce::String& path)
    {
        return juce::ImageFileFormat::loadFrom (juce::File (path)).convertedToFormat (juce::Image::ARGB);
    }

    // Returns false when the stream can't be opened or the encoder fails, which render turns into
    // exit code 1.
    bool savePng (const juce::Image& image, const juce::String& path)
    {
        juce::File file (path);
        // FileOutputStream opens an existing file at its end, so without the delete a second run
        // would append its PNG after the old one and readers would still see the old picture.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    // The window as the Standalone app shows it once the first second's readouts have faded.
    int render (int width, int height, const juce::String& outPath)
    {
        // Declared first so that it is destroyed last: the processor and the editor need JUCE's
        // message manager for as long as they live.
        const juce::ScopedJuceInitialiser_GUI gui;

        // The update check may start while settling; it must only ever reach this machine.
        OrvendalProductInfo::setUpdateBaseUrlOverride ("http://127.0.0.1:9/");

        KestruneAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* kestrune = dynamic_cast<KestruneAudioProcessorEditor*> (editor.get());

        // Exit code 2 keeps a missing or unexpected editor apart from a picture that couldn't be
        // saved, which is 1.
        if (kestrune == nullptr)
            return 2;

        kestrune->setVisible (true);
        kestrune->setSize (width, height);
        // Stopped before settling, so that the faceplate's own timer callbacks don't run alongside
        // settleFaceplate and make the picture depend on timing.
        kestrune->faceplate.stopTimer();
        KestruneTest::settleFaceplate (kestrune->faceplate);

        // At scale 1.0 one component unit becomes one pixel, which compare relies on: it matches
        // render and screenshot pixel for pixel and never rescales.
        const auto image = kestrune->createComponentSnapshot (kestrune->getLocalBounds(), true, 1.0f);
        // The processor keeps a pointer to its active editor and has to be told before that editor
        // goes; JUCE asserts in the editor's destructor otherwise. The image is already taken and
        // doesn't depend on the editor.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        return savePng (image, outPath) ? 0 : 1;
    }

    int prepareDisplay()
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        // False means "create it if it doesn't exist". Atoms belong to the server and not to this
        // connection, so they are still there after the process ends, as long as the server
        // doesn't reset when its last client leaves.
        for (const auto* name : KestruneTest::windowManagerAtoms)
            XInternAtom (display, name, False);

        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    // JUCE names its windows in UTF-8, which XFetchName does not return.
    juce::String windowName (Display* display, Window window)
    {
        XTextProperty property {};

        if (XGetWMName (display, window, &property) == 0 || property.value == nullptr)
            return {};

        // nitems counts bytes here, not characters. The String takes its own copy, so the buffer
        // Xlib allocated can be freed straight after.
        const auto name = juce::String::fromUTF8 ((const char*) property.value, (int) property.nitems);
        XFree (property.value);
        return name;
    }

    // Searches depth first, testing a window before its children. The recursion matters under a
    // window manager that reparents: the app's window is then a child of a frame and not of the
    // root. Returns 0, which is no valid window id, when nothing matches.
    Window findByName (Display* display, Window window, const juce::String& title)
    {
        XWindowAttributes attributes;

        // IsViewable asks that the window and all its ancestors are mapped, so a window that has
        // its title but isn't on screen yet is passed over. Its children are still searched.
        if (windowName (display, window) == title && XGetWindowAttributes (display, window, &attributes) != 0
            && attributes.map_state == IsViewable)
            return window;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;

        Window found = 0;

        // Ends at the first match, so with two windows of the same title the one earlier in the
        // server's stacking order, bottom to top, wins within a parent.
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findByName (display, children[i], title);

        // Xlib allocates the child list for each call, and it is freed whether or not a match was
        // found; a window without children gives a null list.
        if (children != nullptr)
            XFree (children);

        return found;
    }

    // Prints nothing and returns 1 when no viewable window has the title, the same code as for a
    // display that can't be opened.
    int findWindow (const juce::String& title)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        const auto window = findByName (display, DefaultRootWindow (display), title);
        int result = 1;

        if (window != 0)
        {
            XWindowAttributes attributes;
            Window child = 0;
            int x = 0, y = 0;

            // The position in the attributes is relative to the parent, so the window's own origin
            // is translated to root coordinates instead. A window at 4,24 inside a borderless
            // frame at 100,50 is printed at 104,74, which is the corner compare needs.
            if (XGetWindowAttributes (display, window, &attributes) != 0
                && XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child) != 0)
            {
                std::cout << (unsigned long) window << ' ' << x << ' ' << y << ' '
                          << attributes.width << ' ' << attributes.height << std::endl;
                result = 0;
            }
        }

        XCloseDisplay (display);
        return result;
    }

    // Asks the server directly, unlike moveResizeByWindowManager. A running window manager may
    // intercept the request for a top-level window and alter it, so 0 means only that it was sent.
    // Width and height must be above zero, as X rejects an empty window.
    int placeWindow (unsigned long window, int x, int y, int width, int height)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        XMoveResizeWindow (display, (Window) window, x, y, (unsigned int) width, (unsigned int) height);
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    int parkPointer (int x, int y)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        // With no source window the pointer moves wherever it was, and with the root as
        // destination x and y are absolute screen coordinates.
        XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0, x, y);
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    // The window manager's check window names it (EWMH); none is announced on a bare server.
    int windowManagerName()
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        // Reads a property that must hold exactly one window id, and gives 0 for anything else. A
        // property of another type still returns Success, so type, format and count are checked as
        // well.
        const auto readWindow = [display] (Window window, Atom property) -> Window
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            Window result = 0;

            // The length is counted in 32-bit units, so 1 asks for a single id. Xlib hands 32-bit
            // items back as longs, which is why the data can be read as a Window.
            if (XGetWindowProperty (display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
                && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
                result = *reinterpret_cast<Window*> (data);

            if (data != nullptr)
                XFree (data);

            return result;
        };

        const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
        const auto onRoot = readWindow (DefaultRootWindow (display), check);
        int result = 1;

        // EWMH has the check window carry the same property pointing at itself. Asking for both
        // ends keeps a root property that points at some other window from being taken for a
        // running window manager.
        if (onRoot != 0 && readWindow (onRoot, check) == onRoot)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;

            // 256 units of 32 bits allow a name of up to 1024 bytes; a longer one is cut there.
            if (XGetWindowProperty (display, onRoot, XInternAtom (display, "_NET_WM_NAME", False), 0, 256, False,
                                    XInternAtom (display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success
                && data != nullptr && format == 8)
            {
                std::cout << juce::String::fromUTF8 ((const char*) data, (int) count) << std::endl;
                result = 0;
            }

            if (data != nullptr)
                XFree (data);
        }

        XCloseDisplay (display);
        return result;
    }

    // Prints every field, set or not, so the caller must read flags first to know which ones
    // count: 48, for example, is 16 for the minimum size plus 32 for the maximum size, and the
    // aspect and base fields then mean nothing.
    int sizeHints (unsigned long window)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        XSizeHints hints {};
        long supplied = 0;
        int result = 1;

        if (XGetWMNormalHints (display, (Window) window, &hints, &supplied) != 0)
        {
            std::cout << hints.flags << ' ' << hints.min_width << ' ' << hints.min_height << ' '
                      << hints.max_width << ' ' << hints.max_height << ' '
                      << hints.min_aspect.x << ' ' << hints.min_aspect.y << ' '
                      << hints.max_aspect.x << ' ' << hints.max_aspect.y << ' '
                      << hints.base_width << ' ' << hints.base_height << std::endl;
            result = 0;
        }

        XCloseDisplay (display);
        return result;
    }

    // A request to the window manager on the root window, as pagers and tiling keys send it (EWMH).
    int sendToWindowManager (unsigned long window, const char* type, std::initializer_list<long> data)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        // Zeroed so that data slots the caller doesn't fill go out as 0.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = (Window) window;
        event.xclient.message_type = XInternAtom (display, type, False);
        event.xclient.format = 32;

        int i = 0;

        // A client message of format 32 carries five longs, so data may hold at most five values;
        // a sixth would be written past the array.
        for (auto value : data)
            event.xclient.data.l[i++] = value;

        // The masks route the event to the clients that selected them on the root, which is how a
        // window manager listens. The server doesn't report whether anyone did, so the result is 0
        // even on a bare server.
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    int moveResizeByWindowManager (unsigned long window, int x, int y, int width, int height)
    {
        // Static gravity, x, y, width and height given, from a pager.
        constexpr long flags = 10 | (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11) | (2L << 12);
        return sendToWindowManager (window, "_NET_MOVERESIZE_WINDOW", { flags, x, y, width, height });
    }

    int maximiseByWindowManager (unsigned long window, bool maximise)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return 1;

        const auto vertical = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        const auto horizontal = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        // The atoms are plain numbers that hold for the whole server, so they can be sent over the
        // new connection sendToWindowManager opens.
        XCloseDisplay (display);
        // The first value is the action, 1 to add the states and 0 to remove them. Both directions
        // go in one message, so the window is maximised or restored in one step; the last value,
        // 2, marks the request as a pager's.
        return sendToWindowManager (window, "_NET_WM_STATE", { maximise ? 1L : 0L, vertical, horizontal, 2L });
    }

    // An offset into the screenshot and how well the render fits there. The starting mean lies far
    // above the 255 a real comparison can reach, so the first offset tried always replaces it.
    struct Match
    {
        int dx = 0, dy = 0;
        double meanDifference = 1.0e9;
    };

    // The largest gap of the three channels, from 0 to 255, with alpha left out. (10, 20, 30)
    // against (12, 20, 90) gives 60, where an average would hide the change in blue.
    int channelDifference (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    // Samples every step-th pixel in both directions: a 70 by 70 reference at step 7 compares 10
    // by 10, or 100 pixels, and at step 1 all 4900. dx and dy are the reference's top left corner
    // inside the shot.
    double meanDifferenceAt (const juce::Image& shot, const juce::Image& reference, int dx, int dy, int step)
    {
        double sum = 0.0;
        int count = 0;

        for (int y = 0; y < reference.getHeight(); y += step)
            for (int x = 0; x < reference.getWidth(); x += step)
            {
                sum += channelDifference (shot.getPixelAt (x + dx, y + dy), reference.getPixelAt (x, y));
                ++count;
            }

        return count > 0 ? sum / count : 1.0e9;
    }

    // Where the render sits in the screenshot: the window's frame, title bar and any notification
    // bar lie between the window's corner and the editor.
    Match locate (const juce::Image& shot, const juce::Image& reference, juce::Point<int> window)
    {
        Match best;

        // For a window at 100,50 this tries rows 50 to 170 and columns 100 to 124, stopping early
        // where the render would run over the shot's bottom or right edge. An editor sitting
        // further in than that isn't found, and a frame with thicker edges needs wider limits.
        for (int dy = window.y; dy <= window.y + 120 && dy + reference.getHeight() <= shot.getHeight(); ++dy)
            for (int dx = window.x; dx <= window.x + 24 && dx + reference.getWidth() <= shot.getWidth(); ++dx)
            {
                // Step 7 reads about one pixel in 49, which keeps up to 121 × 25 = 3025 offsets
                // affordable. compare measures the winner again at full density.
                const auto d = meanDifferenceAt (shot, reference, dx, dy, 7);

                // Strictly less, so among equal fits the topmost and then leftmost offset stays.
                if (d < best.meanDifference)
                    best = { dx, dy, d };
            }

        return best;
    }

    int compare (const juce::String& shotPath, const juce::String& referencePath, const juce::String& diffPath,
                 juce::Point<int> window)
    {
        const auto shot = loadPng (shotPath);
        const auto reference = loadPng (referencePath);

        // The render must fit inside the shot. That also keeps the reads below in range when
        // locate had no offset to try and returns 0,0.
        if (! shot.isValid() || ! reference.isValid() || reference.getWidth() > shot.getWidth()
            || reference.getHeight() > shot.getHeight())
        {
            std::cout << "unusable images" << std::endl;
            return 1;
        }

        const auto match = locate (shot, reference, window);

        juce::Image diff (juce::Image::RGB, reference.getWidth(), reference.getHeight(), true);
        int differing = 0;
        int darkest = 255, brightest = 0;

        for (int y = 0; y < reference.getHeight(); ++y)
            for (int x = 0; x < reference.getWidth(); ++x)
            {
                const auto s = shot.getPixelAt (x + match.dx, y + match.dy);
                const auto d = channelDifference (s, reference.getPixelAt (x, y));
                // The range comes from the screenshot alone, over the area matched to the render,
                // with green standing in for brightness.
                darkest = juce::jmin (darkest, (int) s.getGreen());
                brightest = juce::jmax (brightest, (int) s.getGreen());

                if (d > 24)
                    ++differing;

                // Grey shows the size of the difference: 32 gives half grey, and 64 or more gives
                // white. Pixels up to 24 are drawn too, though they don't count as differing.
                diff.setPixelAt (x, y, juce::Colour::greyLevel (juce::jmin (1.0f, (float) d / 64.0f)));
            }

        // Written before the verdict, so there is a picture to look at whether the comparison
        // passes or fails.
        savePng (diff, diffPath);

        const auto total = reference.getWidth() * reference.getHeight();
        const auto fraction = (double) differing / (double) total;
        const auto fullMean = meanDifferenceAt (shot, reference, match.dx, match.dy, 1);

        std::cout << "offset " << match.dx << ',' << match.dy << " mean " << fullMean << " differing "
                  << fraction << " range " << darkest << ".." << brightest << std::endl;

        const bool blank = brightest - darkest < 40;
        // All three must hold for exit code 0. The mean catches a slight shift over the whole
        // picture, the fraction a small area that is quite wrong: at 800 by 600, 4800 pixels over
        // the limit already fail. The blank test fails a nearly uniform shot, which could
        // otherwise pass against an equally flat render.
        return ! blank && fullMean < 2.0 && fraction < 0.01 ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    // A StringArray returns an empty string for an index out of range, so a call without arguments
    // matches no command and reaches the usage line.
    const auto command = args[0];

    // The size counts the command itself. A known command with the wrong number of arguments also
    // falls through to the usage line.
    if (command == "render" && args.size() == 4)
        return render (args[1].getIntValue(), args[2].getIntValue(), args[3]);

    if (command == "prepare-display" && args.size() == 1)
        return prepareDisplay();

    if (command == "find-window" && args.size() == 2)
        return findWindow (args[1]);

    // Window ids are read as decimal, the way find-window prints them; a hexadecimal id with an 0x
    // prefix would be read as 0.
    if (command == "place" && args.size() == 6)
        return placeWindow (std::strtoul (args[1].toRawUTF8(), nullptr, 10), args[2].getIntValue(), args[3].getIntValue(),
                            args[4].getIntValue(), args[5].getIntValue());

    if (command == "park-pointer" && args.size() == 3)
        return parkPointer (args[1].getIntValue(), args[2].getIntValue());

    if (command == "compare" && args.size() == 6)
        return compare (args[1], args[2], args[3], { args[4].getIntValue(), args[5].getIntValue() });

    if (command == "wm-name" && args.size() == 1)
        return windowManagerName();

    if (command == "size-hints" && args.size() == 2)
        return sizeHints (std::strtoul (args[1].toRawUTF8(), nullptr, 10));

    if (command == "wm-moveresize" && args.size() == 6)
        return moveResizeByWindowManager (std::strtoul (args[1].toRawUTF8(), nullptr, 10), args[2].getIntValue(),
                                          args[3].getIntValue(), args[4].getIntValue(), args[5].getIntValue());

    // Only the exact text 1 maximises; anything else restores.
    if (command == "wm-maximise" && args.size() == 3)
        return maximiseByWindowManager (std::strtoul (args[1].toRawUTF8(), nullptr, 10), args[2] == "1");

    std::cerr << "usage: see the head of WindowProbe.cpp" << std::endl;
    // Differs from the 0, 1 and 2 the commands return, so a script can tell a wrong call from a
    // failed one.
    return 64;
}
