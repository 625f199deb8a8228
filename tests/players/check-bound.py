#!/usr/bin/python3
"""The harness never hangs the suite: with a bound far shorter than the file, each browser fails
its rows with a message, and every process of its group has ended when the harness returns.
usage: check-bound.py (run by CTest as players_harness_bound)"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def processes_of_group(group):
    found = []
    for pid in os.listdir('/proc'):
        if pid.isdigit():
            try:
                with open('/proc/%s/stat' % pid) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                if int(fields[2]) == group and fields[0] != 'Z':  # pgrp, state
                    found.append(int(pid))
            except (OSError, IndexError, ValueError):
                pass
    return found


def main():
    with tempfile.TemporaryDirectory() as folder:
        clip = os.path.join(folder, 'clip.mp4')
        subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30:duration=20',
                        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip], check=True)
        plan, results = os.path.join(folder, 'plan.json'), os.path.join(folder, 'results.json')
        with open(plan, 'w') as f:
            json.dump({'players': ['firefox', 'chromium'],
                       'files': [{'id': 'clip', 'path': clip, 'play': True, 'seconds': 20}]}, f)
        subprocess.run([sys.executable, os.path.join(HERE, 'players.py'), plan, results], check=True,
                       env=dict(os.environ, KESTROVA_PLAYERS_BOUND='3'))
        with open(results) as f:
            output = json.load(f)
    checks = []
    for player in ('firefox', 'chromium'):
        checks.append(('%s fails its rows at the bound' % player,
                       any(e.startswith(player + ' did not finish') for e in output['errors'])))
        checks.append(('%s did not play the 20 s clip to its end' % player,
                       not output.get(player, {}).get('clip', {}).get('ended')))
    checks.append(('the groups of the browsers and the sound server are named', len(output.get('groups', [])) == 3))
    for group in output.get('groups', []):
        left = processes_of_group(group)
        checks.append(('process group %d has ended%s' % (group, ' (left: %s)' % left if left else ''), not left))
    for what, ok in checks:
        print('%s: %s' % ('PASS' if ok else 'FAIL', what))
    failed = sum(1 for _, ok in checks if not ok)
    print('%d passed, %d failed' % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
