#include "EditorHarness.h"

#include "LoopbackHttpServer.h"
#include "OrvendalProductInfo.h"

namespace KestruneTest
{
    juce::String closedLoopbackBaseUrl()
    {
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
        OrvendalProductInfo::setUpdateBaseUrlOverride ({});
    }

    void EditorHarness::open()
    {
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
            processor.editorBeingDeleted (editorHolder.get());
            editorHolder.reset();
            kestrune = nullptr;
        }
    }

    void EditorHarness::tick (int count)
    {
        for (int i = 0; i < count; ++i)
            kestrune->faceplate.timerCallback();
    }

    void EditorHarness::settle()
    {
        auto& face = kestrune->faceplate;

        for (int i = 0; i < 40; ++i)
        {
            face.timerCallback();

            for (auto* card : face.cards)
                card->timerCallback();

            face.contourCard.timerCallback();
        }
    }

    void EditorHarness::setParameter (const juce::String& id, float plainValue)
    {
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }
} // namespace KestruneTest
