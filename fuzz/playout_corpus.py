#!/usr/bin/env python3
"""Writes the saved inputs of the playout fuzz target (fuzz/corpus/playout).

Usage: fuzz/playout_corpus.py TONVEL OUT_DIR
TONVEL is the built tool (build/release/bin/tonvel); it encodes the speech in
data/ with each codec, so that the streams carry frames that really decode.

Each input is a network trace played against a request every frame period
(5 ms frames for G.726, 20 ms for SILK), in the format fuzz/playout_fuzz.cpp
reads and within its budget (160 operations, 24 to 64 frames, 64 requests):
steady, bursty (a restart), jittered and reordered streams on every codec,
lossy, late and duplicated ones on G.726 and SILK at 8 kHz, plus the corners
(frames of 1 to 20 ms, rates that do not match or are 0, malformed calls, odd
requests, long payloads, Cancel, the sequence wrap, warm-up and quality
reports after clock jumps). The same tool gives the same bytes.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The target's table of (codec, frame ms) for the low four bits of byte 0.
STREAMS = [(4, 20), (4, 10), (4, 5), (4, 2), (4, 1), (4, 10), (4, 5), (4, 2), (9, 20), (10, 20),
           (11, 20), (4, 30), (9, 30), (9, 10), (4, 20), (4, 5)]
CODECS = (4, 9, 10, 11)
RATE_OWN, RATE_8000, RATE_16000, RATE_0 = range(4)
RATES = {4: 8000, 9: 8000, 10: 12000, 11: 16000}


def frame_budget(codec, frame_ms=20):
    """The frames the target takes from one input of this stream."""
    return max(24, min(64, 64 * 80 // (RATES[codec] // 1000 * frame_ms)))


def setup(codec, frame_ms=20, rate=RATE_OWN, cancel=False):
    return bytes([STREAMS.index((codec, frame_ms)) | rate << 4 | (0x80 if cancel else 0)])


class Ops:
    """The operations of one input; keeps the sequence number the target keeps."""

    def __init__(self, head):
        self.data = bytearray(head)
        self.sequence = 0

    def put(self, payload, wait=0, number=None, malformed=0):
        """Puts `payload` as `number` (default: the next one). A malformed
        call (1 to 3) is refused; its variant fixes how the number moves."""
        if number is None:
            number = (self.sequence + 1) % 65536
        jump = (number - self.sequence + 32768) % 65536 - 32768
        if malformed:
            variant = 28 + malformed
        elif jump == 1:
            variant = 0
        elif jump == 2:
            variant = 3
        elif -128 <= jump < 128:
            variant = 1
        else:
            variant = 2
        self.data.append(variant << 3)
        if variant & 3 == 1:
            jump = max(-128, min(127, jump))
            self.data.append(jump + 128)
            self.sequence = (self.sequence + jump) % 65536
        elif variant & 3 == 2:
            self.data += struct.pack('<H', number)
            self.sequence = number
        else:
            self.sequence = (self.sequence + (1 if variant & 3 == 0 else 2)) % 65536
        self.data.append(wait)
        if len(payload) >= 255:
            self.data += bytes([255]) + struct.pack('<H', len(payload))
        else:
            self.data.append(len(payload))
        self.data += payload

    def get(self, count=160, wait=0, refused=None):
        if refused is not None:
            self.data += bytes([3 | 31 << 3, wait]) + struct.pack('<H', 0) + bytes([refused])
            return
        self.data += bytes([3, wait]) + struct.pack('<H', count - 1)

    def clock(self, periods):
        self.data += bytes([5, periods])

    def steady(self, periods):
        self.data += bytes([6, periods - 1])

    def cancel(self):
        self.data.append(7 | 1 << 3)


def on_time(frames, period=20, delay=40):
    """Frames 1 to `frames` sent every `period` ms, arriving `delay` ms later."""
    return [(k, period * k + delay) for k in range(1, frames + 1)]


def trace(ops, payloads, arrivals, first_number=0, requests=31, period=20, samples=160):
    """Plays (frame, arrival ms) pairs against a request of `samples` every
    `period` ms from half a period on; frame 0 initialises the stream at 0 ms."""
    events = [(0, 0, 0)]
    events += [(period * r + period // 2, 1, r) for r in range(requests)]
    events += [(at, 0, k) for k, at in arrivals]
    events.sort()
    now = 0
    for at, kind, k in events:
        wait = at - now
        now = at
        if kind == 1:
            ops.get(samples, wait)
        else:
            ops.put(payloads[k % len(payloads)], wait, number=(first_number + k) % 65536)


def encoded(tonvel, codec, work):
    if codec == 10:
        # The 12 kHz mode takes 12 kHz speech: the 16 kHz speech resampled.
        pcm = open(os.path.join(ROOT, 'data/speech_16k_s16le.raw'), 'rb').read()
        x = struct.unpack('<%dh' % (len(pcm) // 2), pcm)
        y = []
        for i in range(len(x) * 3 // 4):
            t = i * 4 / 3
            k = int(t)
            b = x[min(k + 1, len(x) - 1)]
            y.append(int(x[k] + (b - x[k]) * (t - k)))
        source = os.path.join(work, 'speech_12k.raw')
        open(source, 'wb').write(struct.pack('<%dh' % len(y), *y))
    else:
        source = os.path.join(ROOT, 'data', 'speech_fox_8k_s16le.raw' if codec in (4, 9)
                              else 'speech_16k_s16le.raw')
    out = os.path.join(work, '%d.bin' % codec)
    subprocess.run([tonvel, 'encode', str(codec), source, out], check=True,
                   stderr=subprocess.DEVNULL)
    stream = open(out, 'rb').read()
    if codec == 4:
        return [stream[i:i + 80] for i in range(0, len(stream), 80)]
    frames, at = [], 0
    while at < len(stream):
        n = stream[at] | stream[at + 1] << 8
        frames.append(stream[at + 2:at + 2 + n])
        at += 2 + n
    return frames


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tonvel, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    inputs = {}
    with tempfile.TemporaryDirectory() as work:
        payloads = {c: encoded(tonvel, c, work) for c in CODECS}
    rng = random.Random(5)
    names = {4: 'g726', 9: 'silk8k', 10: 'silk12k', 11: 'silk16k'}
    # The network models on every codec: G.726 on 5 ms frames (the cheap
    # case the fuzzer works on most), SILK on its 20 ms; the 12 and 16 kHz
    # modes, whose frames cost most to scale, on fewer models.
    for codec, frames in payloads.items():
        period = 5 if codec == 4 else 20
        speech = [f[:4 * period] for f in frames[40:80]]
        n = frame_budget(codec, period) - 1  # frame 0 initialises
        on = on_time(n, period)
        burst = range(n // 3, n // 3 + 4)
        late = 6 * period
        models = {
            'steady': on,
            'burst_reset': [(k, a) for k, a in on if k not in burst],
            'jitter': [(k, a + rng.randrange(0, 3 * period)) for k, a in on],
        }
        if codec in (4, 9):
            models['duplicates'] = on[:n * 2 // 3] + [
                (k, a + (period // 2 if k % 4 == 1 else late)) for k, a in on[:n // 3:2]]
            models['loss'] = [(k, a) for k, a in on if k not in (n // 4, n // 2, 3 * n // 4)]
            models['late'] = [(k, a + late if k % 5 == 3 else a) for k, a in on]
        for model, arrivals in models.items():
            ops = Ops(setup(codec, period, cancel=model == 'late'))
            trace(ops, speech, arrivals, requests=min(n + 8, 64), period=period, samples=8 * period)
            inputs['%s_%s' % (names[codec], model)] = ops.data
        # Across the wrap, with reordering, at a rate that is not the codec's.
        ops = Ops(setup(codec, period, rate=RATE_16000 if codec != 11 else RATE_8000))
        trace(ops, speech, [(k, a + rng.randrange(0, 3 * period)) for k, a in on],
              first_number=65530, requests=min(n + 8, 64), period=period, samples=8 * period)
        if codec in (4, 9, 11):
            inputs['%s_reorder_across_wrap_other_rate' % names[codec]] = ops.data
        # Warm-up and a quality report: a short stream, then clock jumps.
        ops = Ops(setup(codec, period))
        trace(ops, speech, on[:n // 2], requests=n // 2 + 2, period=period, samples=8 * period)
        ops.clock(250)
        ops.get(8 * period)
        ops.clock(250)
        ops.clock(100)
        ops.get(8 * period)
        ops.steady(n // 4)
        inputs['%s_quality_after_clock_jumps' % names[codec]] = ops.data

    g726 = payloads[4][40:80]
    # Short G.726 frames: the first payload sets the frame length.
    for step in (1, 2, 10, 20):
        name = '%dms' % step
        ops = Ops(setup(4, step))
        short = [f[:step * 4] for f in g726]
        for k in range(frame_budget(4, step) - 16):
            ops.put(short[k % len(short)], step if k else 0)
            ops.get(8 * step)
        ops.steady(16)
        inputs['g726_frames_%s' % name] = ops.data
    # A rough 5 ms stream once warm: frames early and late, lost in pairs,
    # requests of one and three frames, then a quality report.
    short = [f[:20] for f in g726]

    def warm_5ms():
        # Three 5 ms frames, then past the warm-up.
        ops = Ops(setup(4, 5))
        for k in range(3):
            ops.put(short[k], 5 if k else 0)
            ops.get(40)
        ops.clock(250)
        return ops

    ops = warm_5ms()
    ops.get(40)
    k = 3
    while len(ops.data) < 4000 and k < 62:
        if k % 11 not in (4, 5):
            ops.put(short[k % len(short)], rng.randrange(0, 12), number=k)
        ops.get(40 if k % 13 else 120, rng.randrange(0, 8))
        k += 1
    ops.clock(250)
    ops.get(40)
    inputs['g726_5ms_rough_stream_once_warm'] = ops.data
    # A quality report whose gaps fall between their thresholds: a warm 5 ms
    # stream with a gap and a run dry in every request; then a warm steady
    # one and its report.
    ops = warm_5ms()
    ops.get(40)
    number = 3
    for cycle in range(20):
        ops.put(short[number % len(short)], 5, number=number)
        ops.put(short[(number + 2) % len(short)], 0, number=number + 2)
        ops.put(short[(number + 3) % len(short)], 0, number=number + 3)
        ops.get(200, 5)
        number += 4
    ops.clock(255)
    ops.get(40)
    inputs['g726_5ms_quality_gaps_and_underruns'] = ops.data
    ops = warm_5ms()
    for k in range(3, 60):
        ops.put(short[k % len(short)], 5)
        ops.get(40)
    ops.clock(255)
    ops.get(40)
    inputs['g726_5ms_warm_steady_then_report'] = ops.data
    # A frame too short to last a millisecond cannot start the stream.
    ops = Ops(setup(4, 1))
    ops.put(b'\x11', 0)
    ops.get(8)
    ops.put(b'\x11\x22\x33\x44', 1)
    ops.get(8, 1)
    ops.steady(8)
    inputs['g726_frame_under_1ms'] = ops.data
    # Rate 0, and SILK under 20 ms: nothing starts.
    for name, head in (('g726_rate0', setup(4, rate=RATE_0)),
                       ('silk8k_rate0', setup(9, rate=RATE_0)),
                       ('silk8k_10ms_refused', setup(9, 10))):
        ops = Ops(head)
        trace(ops, payloads[9][40:80] if 'silk' in name else g726, on_time(8), requests=10)
        inputs[name] = ops.data
    # Malformed calls and odd requests among good ones.
    ops = Ops(setup(4))
    for k in range(10):
        ops.put(g726[k], 20 if k else 0)
        ops.put(g726[k], 0, malformed=1 + k % 3)
        ops.get(160 if k % 2 else 1 + 37 * k, 0)
        if k % 3 == 0:
            ops.get(refused=k % 4)
    inputs['g726_malformed_calls_odd_requests'] = ops.data
    # Payloads longer than a frame, which do not decode, and slot growth.
    ops = Ops(setup(4))
    for k in range(frame_budget(4)):
        long = (bytes(range(256)) * 2)[:min(80 + 100 * k, 511)]
        ops.put(long if k % 4 == 3 else g726[k], 20 if k else 0)
        ops.get(160)
    inputs['g726_long_payloads'] = ops.data
    # Cancel in the middle: later calls still succeed.
    ops = Ops(setup(9))
    trace(ops, payloads[9][40:80], on_time(10), requests=12)
    ops.cancel()
    ops.put(payloads[9][50], 20)
    ops.get(160, 20)
    ops.steady(4)
    inputs['silk8k_cancel_midway'] = ops.data

    for name, data in sorted(inputs.items()):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    print('wrote %d inputs to %s' % (len(inputs), out))


if __name__ == '__main__':
    main()
