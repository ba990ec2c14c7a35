/*
 * Builds the product's tracker table: six entries, each pairing a kind, a display name and
 * description, its "Mode" and "Tracker" choice names, the signal kind it accepts and a factory.
 * The last two entries take string signals, while the first four take instrument signals.
 */
#include "dsp/product/ProductTrackers.h"

#include "dsp/classic/ClassicMonoTracker.h"
#include "dsp/classic/ClassicPolyTracker.h"
#include "dsp/hex/GuitarStrings.h"
#include "dsp/learned/LearnedPolyTracker.h"
#include "dsp/refined/RefinedMonoTracker.h"

namespace
{
// Default-constructs T behind the Tracker interface, so one template serves as the factory of
// every tracker built without arguments.
template <typename T>
std::unique_ptr<Tracker> make()
{
    return std::make_unique<T>();
}

// The refined string tracker is configured by oneString with the lowest tuned open note, not
// default-constructed.
std::unique_ptr<Tracker> makeStringTracker()
{
    return std::make_unique<RefinedMonoTracker> (RefinedMonoTracker::oneString (GuitarStrings::lowestTunedOpenNote));
}

// Taken by index from productChoices, so each entry names its choices with the strings the host
// parameters list.
const char* const mono = productChoices::mode[0];
const char* const poly = productChoices::mode[1];
const char* const classic = productChoices::tracker[0];
const char* const refined = productChoices::tracker[1];
} // namespace

TrackerTable productTrackers()
{
    using K = TrackerKind;
    constexpr auto instrument = SignalKind::instrument;
    constexpr auto string = SignalKind::string;

    return TrackerTable ({
        { K::classicMono, "Classic mono", "monophonic \xe2\x80\x94 McLeod pitch tracking", mono, classic, instrument, make<ClassicMonoTracker> },
        { K::classicPoly, "Classic poly", "polyphonic (experimental)", poly, classic, instrument, make<ClassicPolyTracker> },
        { K::refinedMono, "Refined mono", "monophonic \xe2\x80\x94 Refined tracker", mono, refined, instrument, make<RefinedMonoTracker> },
        { K::learnedPoly, "Learned poly", "polyphonic (experimental) \xe2\x80\x94 learned note model", poly, refined, instrument, make<LearnedPolyTracker> },
        // A string of a divided pickup sounds one note at a time: "Mode" does not choose.
        { K::classicString, "Classic string", "six strings, one note each \xe2\x80\x94 McLeod pitch tracking", mono, classic, string, make<ClassicMonoTracker> },
        { K::refinedString, "Refined string", "six strings, one note each \xe2\x80\x94 Refined tracker", mono, refined, string, makeStringTracker },
    });
}
