#!/usr/bin/python3
"""Reads each MP4 of a plan (see players.py) through GStreamer's own MP4 reader (qtdemux, which
applies the edit lists) and its decoders, as fast as they go, and prints JSON like the browsers':
{"id": {"firstPicture", "firstSound", "endedAt", "decodedFrames", "snapshots"}}, where endedAt is
the end of the last picture or sound, whichever is later.
Times are stream times, as a GStreamer player shows them."""
import json
import sys

import gi

gi.require_version('Gst', '1.0')
from gi.repository import Gst  # noqa: E402

SILENCE = 0.01


def stream_time(sample, buffer):
    segment = sample.get_segment()
    return segment.to_stream_time(Gst.Format.TIME, buffer.pts) / Gst.SECOND


def read(item):
    # decodebin reads an MP4 with qtdemux; each kind of stream gets its branch when its pad comes.
    pipeline = Gst.parse_launch('filesrc name=src ! decodebin name=decode')
    pipeline.get_by_name('src').set_property('location', item['path'])
    branches = {
        'video': 'videoconvert ! video/x-raw,format=RGB ! appsink name=video sync=false emit-signals=true',
        'audio': 'audioconvert ! audio/x-raw,format=F32LE,layout=interleaved ! appsink name=audio sync=false '
                 'emit-signals=true'}
    result = {'id': item['id'], 'player': 'gstreamer', 'decodedFrames': 0, 'firstPicture': None,
              'firstSound': None, 'endedAt': None, 'snapshots': []}
    snaps = sorted(item.get('snaps', []), key=lambda s: s['t'])
    pending = {'last': None}

    def take_snapshots(until):
        # Each snapshot is the picture shown at its time: the last one that starts at or before it.
        last = pending['last']
        while snaps and last and snaps[0]['t'] < until:
            snap = snaps.pop(0)
            data, width, stride = last
            result['snapshots'].append({'t': snap['t'], 'colours': [
                list(data[y * stride + 3 * x: y * stride + 3 * x + 3]) for x, y in snap['points']]})

    def on_video(sink):
        sample = sink.emit('pull-sample')
        buffer = sample.get_buffer()
        at = stream_time(sample, buffer)
        if result['firstPicture'] is None:
            result['firstPicture'] = at
        result['decodedFrames'] += 1
        take_snapshots(at)
        if snaps:
            structure = sample.get_caps().get_structure(0)
            width = structure.get_value('width')
            ok, info = buffer.map(Gst.MapFlags.READ)
            stride = len(info.data) // structure.get_value('height')
            pending['last'] = (bytes(info.data), width, stride)
            buffer.unmap(info)
        end = at + (buffer.duration / Gst.SECOND if buffer.duration != Gst.CLOCK_TIME_NONE else 0)
        result['endedAt'] = max(result['endedAt'] or 0, end)
        return Gst.FlowReturn.OK

    def on_audio(sink):
        sample = sink.emit('pull-sample')
        buffer = sample.get_buffer()
        if buffer.duration != Gst.CLOCK_TIME_NONE:
            result['endedAt'] = max(result['endedAt'] or 0, stream_time(sample, buffer) + buffer.duration / Gst.SECOND)
        if result['firstSound'] is None:
            caps = sample.get_caps().get_structure(0)
            channels, rate = caps.get_value('channels'), caps.get_value('rate')
            ok, info = buffer.map(Gst.MapFlags.READ)
            values = memoryview(info.data).cast('f')
            for i, value in enumerate(values):
                if abs(value) > SILENCE:
                    result['firstSound'] = stream_time(sample, buffer) + (i // channels) / rate
                    break
            buffer.unmap(info)
        return Gst.FlowReturn.OK

    handlers = {'video': on_video, 'audio': on_audio}

    def on_pad(decode, pad):
        kind = pad.get_current_caps().get_structure(0).get_name().split('/')[0]
        if kind not in branches or pipeline.get_by_name(kind):
            return
        branch = Gst.parse_bin_from_description(branches.pop(kind), True)
        pipeline.add(branch)
        branch.get_by_name(kind).connect('new-sample', handlers[kind])
        branch.sync_state_with_parent()
        pad.link(branch.get_static_pad('sink'))

    pipeline.get_by_name('decode').connect('pad-added', on_pad)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    if message is None:
        result['error'] = 'no end within 60 s'
    elif message.type == Gst.MessageType.ERROR:
        error, _ = message.parse_error()
        result['error'] = str(error)
    take_snapshots(float('inf'))
    pipeline.set_state(Gst.State.NULL)
    result['ended'] = message is not None and 'error' not in result
    return result


def main():
    Gst.init(None)
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    results = {}
    for item in plan['files']:
        try:
            results[item['id']] = read(item)
        except Exception as e:  # one file's failure is its row's, not the run's
            results[item['id']] = {'id': item['id'], 'player': 'gstreamer', 'error': repr(e)}
    json.dump(results, sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main())
