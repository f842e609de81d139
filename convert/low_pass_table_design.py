#!/usr/bin/env python3
"""Prints the rows of low_pass_table.cpp (needs numpy and scipy).

Each row is a ninth-order elliptic low-pass (1 dB passband ripple, prototype
stopband 60 dB) for its input rate, with a gain of 1 at 0 Hz, cut into four
second-order sections and one first-order section. Sections 2 to 4 are scaled
to a gain of 1 at 0 Hz; section 1 and the first-order section share the rest.
The second-order sections are ordered by increasing pole radius (decreasing in
the 192000 Hz row), and each takes the zero pair nearest its poles.

The 16000 and 192000 Hz rows in the table are kept as they were first
published; this script reproduces them to about 1e-6 and the other rows to the
digits printed.
"""
import numpy as np
from scipy import signal

# input rate: passband edge in Hz
EDGES = {11025: 3950, 16000: 3900, 22050: 3900, 32000: 3850, 44100: 3850, 48000: 3825,
         88200: 3875, 96000: 3875, 176400: 3875, 192000: 3875}
# gains at 0 Hz of section 1 and of the first-order section
GAINS = (0.255373563239393, 3.91583162387256)
GAINS_192000 = (0.2627033056010735, 3.806596800714401)


def design(rate, edge):
    z, p, _ = signal.ellip(9, 1.0, 60.0, edge / (rate / 2), output='zpk')
    poles = p[p.imag > 1e-12]
    zeros = z[z.imag > 1e-12]
    real_pole = p[np.abs(p.imag) <= 1e-12].real[0]
    decreasing = rate == 192000
    poles = poles[np.argsort(np.abs(poles))]
    if decreasing:
        poles = poles[::-1]
    zeros = zeros[np.argsort(np.angle(zeros))]  # nearest the band edge first
    radius_rank = np.argsort(np.argsort(-np.abs(poles)))
    g1, g5 = GAINS_192000 if decreasing else GAINS
    rows = []
    for i, pole in enumerate(poles):
        zero = zeros[radius_rank[i]]
        b = np.array([1.0, -2 * zero.real, abs(zero) ** 2])
        a = np.array([1.0, -2 * pole.real, abs(pole) ** 2])
        b *= (g1 if i == 0 else 1.0) * a.sum() / b.sum()
        rows.append(list(b) + list(a))
    a = np.array([1.0, -real_pole, 0.0])
    b = np.array([1.0, 1.0, 0.0]) * g5 * a.sum() / 2.0
    rows.append(list(b) + list(a))
    return rows


def literal(c):
    text = f'{np.float32(c):.9g}'
    return text + ('f' if '.' in text or 'e' in text else '.0f')


if __name__ == '__main__':
    for rate, edge in EDGES.items():
        print(f'    // {rate} Hz, passband edge {edge} Hz')
        for s in design(rate, edge):
            print('    {' + ', '.join(literal(c) for c in s) + '},')
