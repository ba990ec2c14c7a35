// cordivox-lv2host: prints an LV2 plug-in as a host sees it (name, ports,
// patch parameters) and, with --pluck, runs a generated plucked note through
// it and prints the MIDI that comes out of the atom output.
//
//   LV2_PATH=<dir holding Cordivox.lv2> cordivox-lv2host [--uri URI]
//       [--rate HZ] [--block N] [--set ID=VALUE]... [--pluck HZ SECONDS]
//
// ID is a parameter URI or, for short, the part after "<plug-in URI>:".

#include "Lv2Host.h"
#include "support/Signals.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace
{
std::string fragment (const std::string& uri)
{
    const auto hash = uri.find_last_of ('#');
    return hash == std::string::npos ? uri : uri.substr (hash + 1);
}

// Absent bounds print as "-"; present ones as %g text, so 0.5 prints "0.5" and 20000 prints
// "20000".
std::string number (const std::optional<float>& v)
{
    if (! v)
        return "-";

    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) *v);
    return text;
}

void printDescription (const lv2host::Host& host)
{
    std::printf ("Plug-in: %s <%s>\n", host.name().c_str(), host.uri().c_str());

    const auto ports = host.ports();
    std::printf ("Ports (%zu):\n", ports.size());
    for (const auto& p : ports)
    {
        // Pads the index to 2 columns and the symbol to 14 so the class names line up.
        std::printf ("  %2u  %-14s", p.index, p.symbol.c_str());
        for (const auto& c : p.classes)
            std::printf (" %s", fragment (c).c_str());
        std::printf ("\n");
    }

    const auto params = host.parameters();
    std::printf ("Parameters (%zu):\n", params.size());
    for (const auto& p : params)
        std::printf ("  %-48s \"%s\"  min %s  max %s  default %s\n", p.uri.c_str(), p.label.c_str(),
                     number (p.minimum).c_str(), number (p.maximum).c_str(), number (p.defaultValue).c_str());
}

// Returns 2 so that main can exit with it directly on any bad argument, which keeps bad arguments
// apart from the runtime failure exit code 1.
int usage()
{
    std::fprintf (stderr, "usage: cordivox-lv2host [--uri URI] [--rate HZ] [--block N] "
                          "[--set ID=VALUE]... [--pluck HZ SECONDS]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::string uri = "https://cordivox.org/plugins/cordivox";
    double rate = 44100.0;
    uint32_t block = 512;
    std::vector<std::pair<std::string, float>> sets;
    double pluckHz = 0.0, pluckSeconds = 0.0;

    // Each option that takes a value checks hasValue first, so argv[++i] never reads past argc;
    // --pluck needs two values. An unknown option, or one missing its value, ends in usage().
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;

        if (arg == "--uri" && hasValue)
            uri = argv[++i];
        else if (arg == "--rate" && hasValue)
            rate = std::atof (argv[++i]);
        else if (arg == "--block" && hasValue)
            block = (uint32_t) std::atoi (argv[++i]);
        else if (arg == "--set" && hasValue)
        {
            const std::string s = argv[++i];
            const auto eq = s.find ('=');
            if (eq == std::string::npos)
                return usage();
            // The value is the text after the first '='; atof gives 0 for text that is not a
            // number.
            sets.emplace_back (s.substr (0, eq), (float) std::atof (s.c_str() + eq + 1));
        }
        else if (arg == "--pluck" && i + 2 < argc)
        {
            pluckHz = std::atof (argv[++i]);
            pluckSeconds = std::atof (argv[++i]);
        }
        else
            return usage();
    }

    // atof and atoi give 0 on unreadable text, so a zero rate or block is rejected here along with
    // negative rates.
    if (rate <= 0.0 || block == 0)
        return usage();

    try
    {
        lv2host::Host host (uri);
        printDescription (host);

        // Without a positive frequency and length, only the description is printed and no instance
        // is made.
        if (pluckHz <= 0.0 || pluckSeconds <= 0.0)
            return 0;

        lv2host::Instance instance (host, rate, block);
        for (const auto& [id, value] : sets)
            instance.setParameter (id.find ("://") != std::string::npos ? id : uri + ":" + id, value);

        // The note decays into silence so that its note-off is part of the run.
        auto note = signals::pluck (pluckHz, pluckSeconds, rate, 0.5f, pluckSeconds / 5.0);
        signals::append (note, signals::silence (0.5, rate));
        // The same mono note feeds every audio input.
        const std::vector<std::vector<float>> in (instance.numAudioInputs(), note);
        // With a single block length, every block uses the --block size.
        lv2host::process (instance, in, { block });

        std::printf ("MIDI (%zu events):\n", instance.midi().size());
        for (const auto& e : instance.midi())
        {
            // Seconds are frame divided by rate, e.g. frame 22050 at 44100 Hz prints 0.500 s.
            std::printf ("  frame %8lld (%7.3f s, block frame %4u/%u):", (long long) e.frame,
                         (double) e.frame / rate, e.blockFrame, e.blockLength);
            for (auto b : e.bytes)
                std::printf (" %02x", b);
            std::printf ("\n");
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "cordivox-lv2host: %s\n", e.what());
        return 1;
    }

    return 0;
}
