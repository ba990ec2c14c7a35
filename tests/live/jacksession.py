"""A private JACK server (dummy driver, no real-time scheduling) with the
programs started on it, for the live tests and bench/live-latency.py.

Every process is started in its own session and ended by its own process
group when the session closes, also when a check failed or the caller was
interrupted, so nothing outlives a run.
"""

import os
import signal
import subprocess
import time

LV2_URI = "https://cordivox.org/plugins/cordivox"
# "Cordivox Hex": the same processor with six inputs, one per string.
HEX_LV2_URI = "https://cordivox.org/plugins/cordivox-hex"

# A saved plug-in state as jalv reads it with -l: the processor's state blob
# under the key the plug-in stores it with (plug-in URI + ":StateString").
STATE_TTL = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <%s> ;
    state:state [
        <%s:StateString> "%s"
    ] .
"""

MANIFEST_TTL = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<state.ttl>
    a pset:Preset ;
    lv2:appliesTo <%s> ;
    rdfs:seeAlso <state.ttl> .
"""

# Programs the live path needs, with the Debian package that has them.
PROGRAMS = {"jackd": "jackd2", "jack_wait": "jackd2", "jalv": "jalv"}


def missing_programs(names=PROGRAMS):
    return ["%s (package %s)" % (n, names[n]) for n in names
            if not any(os.access(os.path.join(d, n), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))]


class SessionError(RuntimeError):
    pass


class Session:
    """One JACK server named after this process; `with Session(...) as s:`."""

    def __init__(self, work, rate=48000, period=64, name=None, synchronous=False, capture=2):
        """capture: the dummy driver's capture ports, the inputs a device of this server offers."""
        self.work = work
        self.capture = capture
        self.rate = rate
        self.period = period
        self.synchronous = synchronous
        self.name = name or "cdvx-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.procs = []
        os.makedirs(work, exist_ok=True)
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")

    def __enter__(self):
        try:
            self._start_server()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self, label, argv, env=None, stdin=subprocess.DEVNULL):
        log = open(os.path.join(self.work, label + ".log"), "w")
        proc = subprocess.Popen(argv, env=env or self.env, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        log.close()
        self.procs.append((label, proc))
        return proc

    def log_of(self, label):
        try:
            with open(os.path.join(self.work, label + ".log"), errors="replace") as fh:
                return fh.read()
        except OSError:
            return ""

    def _start_server(self):
        _reclaim_stale_registry()
        # The first -r turns real-time scheduling off; the driver's -r is the rate.
        # -t: a client may take this long (ms) before the server drops it, so
        # a busy machine costs xruns, not the client. -S: the server waits for
        # every client in every cycle (no cycle lost, only late), for tests
        # whose outcome must not depend on the machine's load.
        argv = ["jackd", "-n", self.name, "-r", "-t", "5000"] + (["-S"] if self.synchronous else [])
        self.start("jackd", argv + ["-d", "dummy", "-r", str(self.rate), "-p", str(self.period), "-C", str(self.capture)])
        wait = subprocess.run(["jack_wait", "-s", self.name, "-w", "-t", "10"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        if wait.returncode != 0:
            raise SessionError("JACK server %s did not start:\n%s" % (self.name, self.log_of("jackd")))

    def start_jalv(self, client, lv2_path, app_probe, params=(), uri=LV2_URI):
        """jalv hosting the plug-in as JACK client `client`, its parameters (id, value) restored by
        the host from a saved state, the way a session or preset brings them back.

        jalv's console reads commands from stdin and quits at its end, so stdin
        stays an open pipe for as long as the plug-in should run."""
        argv = ["jalv", "-x", "-n", client]
        if params:
            argv += ["-l", self.write_state(client, app_probe, params, uri)]
        argv.append(uri)
        return self.start("jalv-" + client, argv, env=dict(self.env, LV2_PATH=lv2_path), stdin=subprocess.PIPE)

    def write_state(self, client, app_probe, params, uri=LV2_URI):
        """A jalv state folder holding the plug-in's state blob with these parameter values.

        jalv's own -c sends parameters as patch messages that did not reach
        the plug-in under jalv's console; a restored state does. The blob
        is the one the standalone keeps in its settings, made by the app probe."""
        folder = os.path.join(self.work, "state-" + client)
        os.makedirs(folder, exist_ok=True)
        settings = os.path.join(folder, "blob.settings")
        if os.path.exists(settings):
            os.remove(settings)
        subprocess.run([app_probe, "state-set", settings] + ["%s=%s" % (k, v) for k, v in params],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        blob = subprocess.run([app_probe, "key-get", settings, "filterState"], check=True, timeout=60,
                              stdout=subprocess.PIPE).stdout.decode().strip()
        with open(os.path.join(folder, "state.ttl"), "w") as fh:
            fh.write(STATE_TTL % (uri, uri, blob))
        with open(os.path.join(folder, "manifest.ttl"), "w") as fh:
            fh.write(MANIFEST_TTL % uri)
        return folder

    def probe(self, probe, label, play, to, midi_from=None, audio_from=None, tail=2.0, wait=20.0, timeout=None,
              channels="first"):
        """Runs cordivox-live-probe to the end; returns (summary dict, events, recorded audio path).

        channels "each" plays the file's channel k into the k-th port `to` matches."""
        events = os.path.join(self.work, label + ".events")
        record = os.path.join(self.work, label + ".f32")
        played = os.path.join(self.work, label + ".played.f32")
        argv = [probe, "--name", "probe-" + label, "--play", play, "--to", to, "--tail", str(tail),
                "--wait", str(wait), "--events", events, "--record", record, "--played", played, "--channels", channels]
        if midi_from:
            argv += ["--midi-from", midi_from]
        if audio_from:
            argv += ["--audio-from", audio_from]
        if timeout:
            argv += ["--timeout", str(timeout)]
        run = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=(timeout or 600) + wait + 30, start_new_session=True)
        if run.returncode != 0:
            raise SessionError("probe %s failed (exit %d): %s" % (label, run.returncode, run.stderr.decode()))
        summary = {}
        for line in run.stdout.decode().splitlines():
            key, _, value = line.partition("=")
            summary[key] = float(value)
        return summary, read_events(events), record, played

    def close_label(self, label):
        """Ends the programs started under this label."""
        for name, proc in [p for p in self.procs if p[0] == label]:
            _end(proc)
        self.procs = [p for p in self.procs if p[0] != label]

    def close(self):
        # Clients first, the server last.
        for _label, proc in reversed(self.procs):
            _end(proc)
        self.procs = []


def _reclaim_stale_registry():
    """Forgets JACK servers that died without unregistering.

    A server ended by SIGKILL (a test run cut short) leaves its entry in the
    shared-memory registry, which holds eight; once full, no server starts
    ("Too many servers already active"). Only when no JACK server runs at all
    on this machine are the registry and the servers' segments stale for sure,
    so only then are they removed."""
    if subprocess.run(["pgrep", "-x", "jackd"], stdout=subprocess.DEVNULL).returncode == 0:
        return
    shm = "/dev/shm"
    try:
        names = os.listdir(shm)
    except OSError:
        return
    for n in names:
        if n == "jack-shm-registry" or n.startswith(("jack_", "jack-")):
            try:
                os.unlink(os.path.join(shm, n))
            except OSError:
                pass


def _end(proc):
    """Ends one started program by its own process group: politely, then for good."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def read_events(path):
    """(frame, [bytes]) per arrived MIDI event."""
    out = []
    with open(path) as fh:
        for line in fh:
            parts = line.split()
            out.append((int(parts[0]), [int(b, 16) for b in parts[1:]]))
    return out


def notes_of(events):
    """Notes (on_frame, off_frame, pitch, channel, velocity) and the faults of the stream:
    a note-off without its note-on, a note-on of a key already sounding, keys
    still sounding at the end, note-on with velocity 0."""
    sounding, notes, faults = {}, [], []
    for frame, msg in events:
        if len(msg) != 3:
            continue
        kind, channel = msg[0] & 0xF0, (msg[0] & 0x0F) + 1
        key = (channel, msg[1])
        if kind == 0x90 and msg[2] == 0:
            faults.append("note-on with velocity 0 at frame %d (key %s)" % (frame, key))
        elif kind == 0x90:
            if key in sounding:
                faults.append("note-on of sounding key %s at frame %d" % (key, frame))
            sounding[key] = (frame, msg[2])
        elif kind == 0x80:
            if key not in sounding:
                faults.append("note-off without note-on, key %s at frame %d" % (key, frame))
                continue
            on, velocity = sounding.pop(key)
            notes.append((on, frame, msg[1], channel, velocity))
    for key, (on, _v) in sounding.items():
        faults.append("key %s still sounding since frame %d" % (key, on))
    notes.sort()
    return notes, faults
