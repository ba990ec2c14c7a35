#!/usr/bin/python3
"""The picture of a tablature page that docs show: cordivox-transcribe's
MusicXML rendered by MuseScore 3 (Debian's musescore3) with the strings and
frets the file holds.

    /usr/bin/python3 bench/tab-picture.py TAB.musicxml OUT.png

MuseScore 3.2.3 reads a note's fret but not its string from MusicXML and
fingers every note afresh; this script converts the file to MuseScore's own
format, puts each note's string and fret from the file back (notes matched
chord by chord, by pitch), and renders the first page from that.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def written_chords(path):
    """Each chord of the MusicXML file as {pitch: (string, fret)}, in order."""
    chords = []
    for note in ET.parse(path).getroot().iter("note"):
        pitch = note.find("pitch")
        if pitch is None:
            continue
        midi = STEPS[pitch.findtext("step")] + int(pitch.findtext("alter", "0")) + 12 * (int(pitch.findtext("octave")) + 1)
        string = int(note.findtext("notations/technical/string"))
        fret = int(note.findtext("notations/technical/fret"))
        if note.find("chord") is None:
            chords.append({})
        chords[-1][midi] = (string, fret)
    return chords


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as work:
        score = os.path.join(work, "tab.mscx")
        subprocess.run(["mscore3", "-o", score, source], env=env, check=True, capture_output=True)
        tree = ET.parse(score)
        chords = written_chords(source)
        theirs = [c for c in tree.getroot().iter("Chord")]
        if len(theirs) != len(chords):
            sys.exit(f"MuseScore made {len(theirs)} chords of the file's {len(chords)}")
        for ours, chord in zip(chords, theirs):
            for note in chord.iter("Note"):
                string, fret = ours[int(note.findtext("pitch"))]
                note.find("string").text = str(string - 1)  # MuseScore counts from 0, the highest string
                note.find("fret").text = str(fret)
        tree.write(score)
        subprocess.run(["mscore3", "-o", os.path.join(work, "page.png"), score], env=env, check=True, capture_output=True)
        subprocess.run(["convert", os.path.join(work, "page-1.png"), "-trim", "-bordercolor", "white", "-border", "20",
                        "-resize", "50%", out], check=True)


if __name__ == "__main__":
    main()
