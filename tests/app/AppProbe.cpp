// Helper for the standalone-app tests: reads and writes the app's settings file
// the way the app does, and reads pixels of screenshots.
//
//   cordivox_app_probe state-dump FILE             print "id=value" per parameter as "filterState" holds it
//                                                  ("id=<absent>" when the state lacks it)
//   cordivox_app_probe defaults                    the same for a new processor
//   cordivox_app_probe preset NAME                 the same after choosing the factory preset NAME
//   cordivox_app_probe state-set FILE id=value...  change parameters inside "filterState"
//   cordivox_app_probe key-get FILE KEY            print a key's value ("<absent>" when missing)
//   cordivox_app_probe key-set FILE KEY VALUE      set a plain key
//   cordivox_app_probe pixels PNG x y RRGGBB ...   compare pixels (alpha ignored); exit 1 on a mismatch
//   cordivox_app_probe render PNG clarity levelDb note poly
//                                                  the whole editor showing those display values,
//                                                  as a picture to look at (no audio runs in the tests)
//   cordivox_app_probe render-tuner PNG hz         the editor's tuner view after 0.3 s of a tone at hz
//
// Exit codes: 0 fine, 1 a check failed, 2 usage or unreadable input.

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <vector>
#include <memory>

namespace
{
int fail (const juce::String& message, int code = 2)
{
    std::fprintf (stderr, "%s\n", message.toRawUTF8());
    return code;
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::String& path)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Cordivox";
    options.filenameSuffix = ".settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // saved explicitly
    return std::make_unique<juce::PropertiesFile> (juce::File::getCurrentWorkingDirectory().getChildFile (path), options);
}

void dump (CordivoxProcessor& p)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            std::printf ("%s=%s\n", ranged->getParameterID().toRawUTF8(),
                         juce::String (p.apvts.getRawParameterValue (ranged->getParameterID())->load(), 4).toRawUTF8());
}

// Restores "filterState" into p; false when the key is missing or undecodable.
bool loadState (juce::PropertiesFile& settings, CordivoxProcessor& p)
{
    if (! settings.containsKey ("filterState"))
        return false;

    juce::MemoryBlock blob;
    if (! blob.fromBase64Encoding (settings.getValue ("filterState")) || blob.getSize() == 0)
        return false;

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    return true;
}

// Straight from the stored XML, not through a processor that would fill in
// its defaults for whatever the state lacks: an empty state then differs
// from a full one at its default values.
int stateDump (const juce::String& path)
{
    auto settings = openSettings (path);
    juce::MemoryBlock blob;
    if (! settings->containsKey ("filterState") || ! blob.fromBase64Encoding (settings->getValue ("filterState")))
        return fail ("no decodable filterState in " + path, 1);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return fail ("filterState in " + path + " holds no XML", 1);

    CordivoxProcessor p; // only for the list of parameter IDs
    for (auto* param : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        const auto* stored = xml->getChildByAttribute ("id", id);
        std::printf ("%s=%s\n", id.toRawUTF8(),
                     stored != nullptr && stored->hasAttribute ("value")
                         ? juce::String ((float) stored->getDoubleAttribute ("value"), 4).toRawUTF8()
                         : "<absent>");
    }
    return 0;
}

int stateSet (const juce::String& path, const juce::StringArray& assignments)
{
    auto settings = openSettings (path);
    CordivoxProcessor p;
    loadState (*settings, p);

    for (const auto& a : assignments)
    {
        auto* param = p.apvts.getParameter (a.upToFirstOccurrenceOf ("=", false, false));
        if (param == nullptr || ! a.contains ("="))
            return fail ("bad assignment " + a);
        param->setValueNotifyingHost (param->convertTo0to1 (a.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    settings->setValue ("filterState", blob.toBase64Encoding());
    return settings->save() ? 0 : fail ("cannot write " + path);
}

int keyGet (const juce::String& path, const juce::String& key)
{
    auto settings = openSettings (path);
    std::printf ("%s\n", settings->containsKey (key) ? settings->getValue (key).toRawUTF8() : "<absent>");
    return 0;
}

int keySet (const juce::String& path, const juce::String& key, const juce::String& value)
{
    auto settings = openSettings (path);
    settings->setValue (key, value);
    return settings->save() ? 0 : fail ("cannot write " + path);
}

int pixels (const juce::String& path, const juce::StringArray& args)
{
    const auto image = juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (! image.isValid())
        return fail ("cannot read image " + path);
    if (args.size() % 3 != 0)
        return fail ("pixels wants triples: x y RRGGBB");

    int mismatches = 0;
    for (int i = 0; i < args.size(); i += 3)
    {
        const int x = args[i].getIntValue(), y = args[i + 1].getIntValue();
        const auto want = (juce::uint32) args[i + 2].getHexValue32() & 0xFFFFFFu;
        const auto got = image.getPixelAt (x, y).getARGB() & 0xFFFFFFu;
        const bool ok = got == want && image.getBounds().contains (x, y);
        mismatches += ok ? 0 : 1;
        std::printf ("%s (%d, %d) want %06X got %06X\n", ok ? "ok  " : "FAIL", x, y, (unsigned) want, (unsigned) got);
    }
    return mismatches == 0 ? 0 : 1;
}
int render (const juce::String& path, float clarity, float levelDb, int note, bool poly)
{
    CordivoxProcessor p;
    p.displayClarity.store (clarity);
    p.displayLevelDb.store (levelDb);
    p.displayNote.store (note);
    p.displayPoly.store (poly);

    CordivoxEditor editor (p);
    editor.timerCallback();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) ? 0 : fail ("cannot write " + path);
}
int renderTuner (const juce::String& path, double hz)
{
    constexpr double rate = 48000.0;
    CordivoxProcessor p;
    p.tunerPitch.prepare (rate);
    std::vector<float> tone ((size_t) (0.3 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate;
        tone[i] = (float) (0.3 * std::sin (phase) + 0.15 * std::sin (2.0 * phase) + 0.08 * std::sin (3.0 * phase));
    }
    p.tunerPitch.process (tone.data(), (int32_t) tone.size());

    auto* tuner = p.apvts.getParameter ("tuner");
    tuner->setValueNotifyingHost (1.0f);
    CordivoxEditor editor (p);
    editor.timerCallback();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) ? 0 : fail ("cannot write " + path);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    const auto command = args[0];
    const auto rest = juce::StringArray (args.strings.getRawDataPointer() + juce::jmin (2, args.size()),
                                         juce::jmax (0, args.size() - 2));

    if (command == "defaults" && args.size() == 1)
    {
        CordivoxProcessor p;
        dump (p);
        return 0;
    }
    if (command == "preset" && args.size() == 2)
    {
        CordivoxProcessor p;
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == args[1])
            {
                p.setCurrentProgram (i);
                dump (p);
                return 0;
            }
        return fail ("no factory preset " + args[1]);
    }
    if (command == "state-dump" && args.size() == 2)
        return stateDump (args[1]);
    if (command == "state-set" && args.size() >= 3)
        return stateSet (args[1], rest);
    if (command == "key-get" && args.size() == 3)
        return keyGet (args[1], args[2]);
    if (command == "key-set" && args.size() == 4)
        return keySet (args[1], args[2], args[3]);
    if (command == "render" && args.size() == 6)
        return render (args[1], args[2].getFloatValue(), args[3].getFloatValue(), args[4].getIntValue(), args[5].getIntValue() != 0);
    if (command == "render-tuner" && args.size() == 3)
        return renderTuner (args[1], args[2].getDoubleValue());
    if (command == "pixels" && args.size() >= 5)
        return pixels (args[1], rest);

    return fail ("usage: see the head of AppProbe.cpp");
}
