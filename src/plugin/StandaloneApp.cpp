// The standalone app: JUCE's standalone window and settings file, with one
// difference that matters to a player: whatever ends the app, the
// parameters it ends with are what the next start restores.
//
// JUCE's own app stores the state when the close button or the desktop asks
// it to quit, but not when it quits any other way: Ctrl-C in a terminal
// (JUCE quits at once), SIGTERM (from a session's end or `kill`: the process
// died), or a "Reset to default state" still waiting in the message queue
// when the close button was handled (the reset ran after the state was
// stored and removed it again). Here the state is taken at shutdown, from the
// processor that exists then, and written with the rest of the settings.
// The settings file itself is written to a temporary file and renamed over
// the old one (juce::XmlElement::writeTo), so no reader sees half a file.
// The options menu also offers the factory presets (the processor's programs).
// Thread: message thread.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>

namespace
{
// JUCE's window, whose options menu gains "Factory presets" above "Reset to
// default state": choosing one sets every parameter, as a host's program
// list does. JUCE's own items keep their ids and order.
class CordivoxWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

private:
    // JUCE's item ids 1 ... 4; the presets' ids start above them.
    static constexpr int firstPresetItem = 100;

    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu presetsMenu;
        if (auto* processor = getAudioProcessor())
            for (int i = 0; i < processor->getNumPrograms(); ++i)
                presetsMenu.addItem (firstPresetItem + i, processor->getProgramName (i));

        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSubMenu ("Factory presets", presetsMenu);
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));

        juce::Component::SafePointer<CordivoxWindow> window (this);
        m.showMenuAsync (juce::PopupMenu::Options(), [window] (int result)
        {
            if (window == nullptr || result == 0)
                return;
            if (result < firstPresetItem)
                window->handleMenuResult (result);
            else if (auto* processor = window->getAudioProcessor())
                processor->setCurrentProgram (result - firstPresetItem);
        });
    }
};

// Set by SIGTERM; the app's timer turns it into an orderly quit.
volatile std::sig_atomic_t terminationRequested = 0;

void onTerminationSignal (int) { terminationRequested = 1; }

class CordivoxStandaloneApp : public juce::JUCEApplication,
                              private juce::Timer
{
public:
    CordivoxStandaloneApp()
    {
        // As JUCE's standalone app: ~/.config/Cordivox.settings.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The processor offers eight inputs (a divided pickup's strings, the
        // guitar's own output and one more) so that the audio settings let
        // them be ticked; a first start opens the two a guitar needs, as the
        // saved device setup does afterwards.
        juce::Array<juce::StandalonePluginHolder::PluginInOuts> firstStart;
        firstStart.add ({ firstStartInputs, firstStartOutputs });
        mainWindow = std::make_unique<CordivoxWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(),
            false,
            juce::String(),
            nullptr,
            firstStart,
            false); // MIDI inputs are not opened: Cordivox reads none
        mainWindow->setVisible (true);

        std::signal (SIGTERM, onTerminationSignal);
        startTimer (terminationPollMs);
    }

    void shutdown() override
    {
        stopTimer();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // The window stores its position and the holder the audio device
        // while they go; the file is written after both.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // A modal dialog (the audio settings, a file chooser) closes first.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

        quit();
    }

private:
    // Audio channels opened when no device setup is saved yet: a guitar's input pair, stereo out.
    static constexpr short firstStartInputs = 2;
    static constexpr short firstStartOutputs = 2;
    // How often a SIGTERM is looked for; a quit within this is orderly enough.
    static constexpr int terminationPollMs = 100;

    void timerCallback() override
    {
        if (terminationRequested != 0)
        {
            stopTimer();
            systemRequestedQuit();
        }
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<CordivoxWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new CordivoxStandaloneApp(); }
