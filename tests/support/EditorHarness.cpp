/*
 * Builds a processor and its editor for a test and plays the host's part in opening, ticking and
 * closing that editor.
 */
#include "EditorHarness.h"

#include "FaceplateSettle.h"
#include "LoopbackHttpServer.h"
#include "ParameterValues.h"
#include "OrvendalProductInfo.h"

namespace KestruneTest
{
    juce::String closedLoopbackBaseUrl()
    {
        // The port is looked up once, so later calls in the same process return the same URL.
        static const auto url = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()) + "/";
        return url;
    }

    EditorHarness::EditorHarness (bool openNow)
    {
        OrvendalProductInfo::setUpdateBaseUrlOverride (closedLoopbackBaseUrl());

        if (openNow)
            open();
    }

    EditorHarness::~EditorHarness()
    {
        close();
        OrvendalProductInfo::setUpdateBaseUrlOverride (closedLoopbackBaseUrl());
    }

    void EditorHarness::open()
    {
        // createEditorIfNeeded returns the active editor if there is one, so the old one must go
        // first; otherwise the holder would be reset to the very pointer it deletes.
        close();
        editorHolder.reset (processor.createEditorIfNeeded());
        kestrune = dynamic_cast<KestruneAudioProcessorEditor*> (editorHolder.get());

        if (kestrune != nullptr)
        {
            kestrune->setVisible (true);
            kestrune->faceplate.stopTimer();
        }
    }

    void EditorHarness::close()
    {
        if (editorHolder != nullptr)
        {
            // The processor has to drop its pointer to the active editor while that editor still
            // exists.
            processor.editorBeingDeleted (editorHolder.get());
            editorHolder.reset();
            kestrune = nullptr;
        }
    }

    void EditorHarness::tick (int count)
    {
        // Needs an open editor, since close() leaves the pointer null.
        for (int i = 0; i < count; ++i)
            kestrune->faceplate.timerCallback();
    }

    void EditorHarness::settle()
    {
        settleFaceplate (kestrune->faceplate);
    }

    void EditorHarness::setParameter (const juce::String& id, float plainValue)
    {
        setPlain (processor, id, plainValue);
    }
} // namespace KestruneTest
