#!/usr/bin/python3
"""Plays MP4 files in the players that read MP4 on their own and writes what each showed as JSON.

usage: players.py PLAN.json RESULTS.json

PLAN: {"files": [{"id": "name", "path": "/abs/file.mp4", "play": true,
                  "snaps": [{"t": 1.016, "points": [[x, y], ...]}]}],
       "players": ["firefox", "chromium", "gstreamer"]}
RESULTS: {"firefox": {"name": {...}}, "chromium": {...}, "gstreamer": {...}, "errors": [...]}

Each result holds firstPicture and firstSound (media seconds: the first picture shown, the first
sound sample above silence), ended, endedAt (the media time at the end), duration, the frames
presented/decoded, and snapshots: [{"t", "colours": [[r, g, b], ...]}].

The browsers load one page from 127.0.0.1 (a free port) that plays the files one after another;
each browser runs in a process group of its own, which is ended whatever happens, and one that
does not finish within its bound fails its rows instead of hanging the run.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class Results:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_player = {}
        self.done = {}

    def add(self, player, item):
        with self.lock:
            self.by_player.setdefault(player, {})[item.get('id')] = item

    def finish(self, player):
        with self.lock:
            self.done[player] = True


def serve(plan, results):
    files = {f['id']: f['path'] for f in plan['files']}
    page_plan = json.dumps({'files': [{k: v for k, v in f.items() if k != 'path'} for f in plan['files']]}).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = urllib.parse.urlparse(self.path).path
            if path == '/':
                return self.send_file(os.path.join(HERE, 'play.html'), 'text/html')
            if path == '/plan':
                return self.send_bytes(page_plan, 'application/json')
            if path.startswith('/media/'):
                name = urllib.parse.unquote(path[len('/media/'):])
                if name in files:
                    return self.send_file(files[name], 'video/webm' if files[name].endswith('.webm') else 'video/mp4')
            self.send_error(404)

        def do_POST(self):
            length = int(self.headers.get('Content-Length') or 0)
            body = json.loads(self.rfile.read(length) or b'{}')
            path = urllib.parse.urlparse(self.path).path
            if path == '/result':
                results.add(body.get('player'), body)
            elif path == '/log' and os.environ.get('KESTROVA_PLAYERS_LOG'):
                print(body.get('player'), body.get('text'), file=sys.stderr, flush=True)
            elif path == '/done':
                results.finish(body.get('player'))
            self.send_bytes(b'', 'text/plain')

        def send_bytes(self, data, kind):
            self.send_response(200)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(data)))
            self.send_header('Cache-Control', 'no-store')
            self.end_headers()
            self.wfile.write(data)

        def send_file(self, file, kind):
            # Players ask for byte ranges; a video element that gets none may refuse to seek.
            size = os.path.getsize(file)
            start, end = 0, size - 1
            ranged = self.headers.get('Range', '').startswith('bytes=')
            if ranged:
                first, _, last = self.headers['Range'][6:].split(',')[0].partition('-')
                if first:
                    start = int(first)
                    end = int(last) if last else size - 1
                else:
                    start = max(0, size - int(last))
                end = min(end, size - 1)
            self.send_response(206 if ranged else 200)
            self.send_header('Content-Type', kind)
            self.send_header('Accept-Ranges', 'bytes')
            self.send_header('Content-Length', str(end - start + 1))
            if ranged:
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, end, size))
            self.end_headers()
            with open(file, 'rb') as f:
                f.seek(start)
                left = end - start + 1
                try:
                    while left > 0:
                        chunk = f.read(min(left, 1 << 16))
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        left -= len(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def end_group(process):
    """Ends a process started in a session of its own and everything it started, and waits
    (boundedly) until the group is gone: a browser's helpers die with it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    for _ in range(100):
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)


def start_sound_server(scratch):
    """Firefox plays sound only into a sound server (its AudioContext never starts without one):
    a PulseAudio of this run's own with a null sink, on a socket in the scratch folder."""
    runtime = os.path.join(scratch, 'pulse')
    os.makedirs(runtime, mode=0o700)
    socket = os.path.join(runtime, 'socket')
    log = open(os.path.join(scratch, 'pulseaudio.log'), 'w')
    process = subprocess.Popen(
        ['pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '-n', '--use-pid-file=no',
         '--system=false', '--load=module-null-sink sink_name=players',
         '--load=module-native-protocol-unix socket=%s auth-anonymous=1' % socket],
        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True,
        env=dict(os.environ, HOME=runtime, XDG_RUNTIME_DIR=runtime))
    for _ in range(100):  # it is ready when its socket is there
        if os.path.exists(socket) or process.poll() is not None:
            break
        time.sleep(0.05)
    return process, log


def browser_command(player, url, profile):
    if player == 'chromium':
        command = [shutil.which('chromium') or 'chromium', '--headless', '--disable-gpu', '--disable-quic',
                   '--no-first-run', '--disable-background-networking', '--disable-component-update',
                   '--disable-sync', '--autoplay-policy=no-user-gesture-required',
                   '--user-data-dir=' + profile]
        if os.geteuid() == 0:
            command.append('--no-sandbox')
        return command + [url]
    with open(os.path.join(profile, 'user.js'), 'w') as prefs:
        for name, value in [('media.autoplay.default', 0), ('media.autoplay.blocking_policy', 0),
                            ('media.autoplay.block-webaudio', False),
                            ('browser.shell.checkDefaultBrowser', False),
                            ('datareporting.policy.dataSubmissionEnabled', False),
                            ('toolkit.telemetry.reportingpolicy.firstRun', False),
                            ('browser.aboutwelcome.enabled', False), ('app.update.enabled', False),
                            ('network.captive-portal-service.enabled', False),
                            ('network.connectivity-service.enabled', False),
                            ('browser.safebrowsing.update.enabled', False),
                            ('extensions.update.enabled', False),
                            ('media.hardware-video-decoding.enabled', False),
                            ('media.cubeb.backend', 'pulse')]:
            prefs.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
    return [shutil.which('firefox-esr') or 'firefox-esr', '--headless', '--no-remote', '--profile', profile, url]


def run_browsers(plan, results, errors, bound, groups):
    browsers = [p for p in plan['players'] if p in ('firefox', 'chromium')]
    if not browsers:
        return
    server = serve(plan, results)
    port = server.server_address[1]
    scratch = tempfile.mkdtemp(prefix='kestrova-players-')
    started = {}
    try:
        sound = start_sound_server(scratch) if 'firefox' in browsers else None
        if sound:
            started['pulseaudio'] = sound
        for player in browsers:
            profile = os.path.join(scratch, player)
            os.makedirs(profile)
            environment = dict(os.environ, HOME=profile, MOZ_HEADLESS='1',
                               PULSE_SERVER='unix:' + os.path.join(scratch, 'pulse', 'socket'))
            log = open(os.path.join(scratch, player + '.log'), 'w')
            url = 'http://127.0.0.1:%d/?player=%s' % (port, player)
            started[player] = (subprocess.Popen(browser_command(player, url, profile), stdout=log,
                                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                                env=environment, start_new_session=True), log)
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            browsers_running = {p: started[p] for p in browsers}
            with results.lock:
                if all(results.done.get(p) for p in browsers):
                    break
            if any(process.poll() is not None and not results.done.get(p) for p, (process, _) in browsers_running.items()):
                time.sleep(1)  # a last result may still be on its way
                break
            time.sleep(0.2)
        for player in browsers:
            process, log = started[player]
            if not results.done.get(player):
                log.flush()
                with open(log.name, errors='replace') as text:
                    tail = text.read()[-2000:]
                errors.append('%s did not finish (exit %s) within %d s; its log ends: %s'
                              % (player, process.poll(), bound, tail))
    finally:
        for player, (process, log) in started.items():
            groups.append(process.pid)
            end_group(process)
            log.close()
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    results, errors = Results(), []
    # The page plays in real time: the files' lengths, plus a start and a margin for each file.
    length = sum(f.get('seconds', 10) for f in plan['files'] if f.get('play'))
    bound = 60 + 2 * length + 10 * len(plan['files'])
    bound = float(os.environ.get('KESTROVA_PLAYERS_BOUND', bound))  # to try the bound itself
    gstreamer = None
    if 'gstreamer' in plan['players']:
        gstreamer = subprocess.Popen([sys.executable, os.path.join(HERE, 'gstplay.py'), sys.argv[1]],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    groups = []
    run_browsers(plan, results, errors, bound, groups)
    if gstreamer:
        try:
            out, _ = gstreamer.communicate(timeout=bound)
            results.by_player['gstreamer'] = json.loads(out or b'{}')
        except subprocess.TimeoutExpired:
            errors.append('gstreamer did not finish within %d s' % bound)
        except ValueError as e:
            errors.append('gstreamer wrote no results: %s' % e)
        finally:
            end_group(gstreamer)
    output = dict(results.by_player)
    output['errors'] = errors
    output['groups'] = groups  # each started in a session of its own: its id is its group's
    with open(sys.argv[2], 'w') as f:
        json.dump(output, f, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
