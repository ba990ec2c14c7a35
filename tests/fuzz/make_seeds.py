#!/usr/bin/env python3
"""Writes the seed corpus of the state fuzzer (corpus/): the state of a fresh
processor, states with changed values, and crafted blobs around the edges of
the format. Run it again after the blob format changes. Inputs the fuzzer
once broke something with are kept beside them, under a telling name."""

import os
import struct

HEADER = '<?xml version="1.0" encoding="UTF-8"?> '
IDS = ["audioThru", "bendOn", "bendRange", "gate", "inputGain", "midiChannel", "minNote",
       "mode", "polyVoices", "release", "sensitivity", "velFixed", "velSens"]
DEFAULTS = {"audioThru": "1.0", "bendOn": "0.0", "bendRange": "2.0", "gate": "-48.0",
            "inputGain": "0.0", "midiChannel": "1.0", "minNote": "45.0", "mode": "0.0",
            "polyVoices": "3.0", "release": "90.0", "sensitivity": "0.5999999642372131",
            "velFixed": "0.0", "velSens": "0.5999999642372131"}


def wrap(text, length=None):
    data = text.encode("utf-8") if isinstance(text, str) else text
    if length is None:
        length = len(data) + 1
    return b"VC2!" + struct.pack("<I", length & 0xFFFFFFFF) + data + b"\0"


def params(values, root="PARAMS"):
    children = "".join('<PARAM id="%s" value="%s"/>' % (k, v) for k, v in values.items())
    return HEADER + "<%s>%s</%s>" % (root, children, root)


def changed(**kw):
    v = dict(DEFAULTS)
    v.update({k: str(x) for k, x in kw.items()})
    return v


seeds = {
    "default": wrap(params(DEFAULTS)),
    "changed-values": wrap(params(changed(mode=1.0, inputGain=6.5, gate=-30.0, sensitivity=0.8,
                                          release=250.0, minNote=80.0, bendOn=1.0, bendRange=12.0,
                                          velSens=0.2, velFixed=100.0, midiChannel=10.0,
                                          polyVoices=2.0, audioThru=0.0))),
    "range-ends": wrap(params(changed(inputGain=24.0, gate=-70.0, release=500.0, minNote=20.0,
                                      bendRange=1.0, velFixed=127.0, midiChannel=16.0, polyVoices=4.0))),
    "only-gate": wrap(params({"gate": "-22.5"})),
    "other-root-unknown-child": wrap(HEADER + '<SOMETHING><PARAM id="gate" value="-22.5"/>'
                                     '<PARAM id="unknown" value="3"/></SOMETHING>'),
    "non-finite-values": wrap(params(changed(gate="nan", release="inf", minNote="-inf", velSens="1e39"))),
    "out-of-range": wrap(params(changed(gate="100000", inputGain="-1e30", midiChannel="0",
                                        polyVoices="99", mode="7"))),
    "odd-number-texts": wrap(params(changed(gate=" -30 ", release="1e2", minNote="0x40",
                                            inputGain="-0", velSens=".5", bendRange="3.99"))),
    "length-beyond-data": wrap(params({"gate": "-21.0"}), 100000),
    "reordered-extra-attributes": wrap(HEADER + '<PARAMS x="1"><PARAM value="-30" id="gate" extra="y"/>'
                                       '<PARAM id="mode" value="1"/><PARAM id="gate" value="-31"/></PARAMS>'),
    "nested-children": wrap(params({"gate": "-30"}).replace('<PARAM id="gate" value="-30"/>',
                                   '<PARAM id="gate" value="-30"><PARAM id="gate" value="inf"/></PARAM>')),
    "comments-cdata-refs": wrap(HEADER + '<!-- saved --><PARAMS><![CDATA[<PARAM id="gate" value="-1"/>]]>'
                                '<PARAM id="gate" value="&#45;33"/><PARAM id="release" value="1&#48;0"/></PARAMS>'),
    "no-header": wrap('<PARAMS><PARAM id="mode" value="1.0"/></PARAMS>'),
    "doctype": wrap('<?xml version="1.0"?><!DOCTYPE p [<!ENTITY a "-30">]><PARAMS>'
                    '<PARAM id="gate" value="&a;"/></PARAMS>'),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, blob in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(blob)
print("%d seeds in %s" % (len(seeds), here))
