#!/usr/bin/env python3
"""Renders the same pictures with qvhost render and with the Python package,
side by side in one run, and prints the time of each and their ratio.

qvhost is timed as a user runs it (start, load, render, write a BMP); the
package's render in the running interpreter, with the 8-bit mapping and the
same BMP written by PIL. Without the row sampler ("plain Python") every
sample is a call from Python; that is measured on a smaller picture and
scaled.

    QV001_LIBRARY=build/release/bin/libqv001.so \\
        python3 python/bench/bench_render.py --qvhost build/release/bin/qvhost
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

from PIL import Image

import qv001

CASES = [("brick", 0), ("marble", 0), ("wood", 1), ("simple", 5), ("zigzag", 2)]


def best_of(repetitions, run):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvhost", required=True)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--samples", type=int, default=1, help="the package's samples (qvhost renders with 1)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    library = qv001.Library()
    plain = qv001.Library(library.path, helper=False)
    if library.helper is None:
        parser.error("no row sampler beside %s: build the release preset" % library.path)
    size = args.size
    small = max(16, size // 16)
    print("%dx%d pixels, %d threads, median of %d; ratio = package / qvhost"
          % (size, size, args.threads, args.repetitions))
    print("%-10s %12s %12s %8s %16s %8s" % ("texture", "qvhost s", "package s", "ratio", "plain Python s", "ratio"))
    ratios = []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "picture.bmp")
        for name, variant in CASES:
            host = best_of(args.repetitions, lambda: subprocess.run(
                [args.qvhost, "render", name, "--variant", str(variant), "--size", "%dx%d" % (size, size),
                 "--threads", str(args.threads), "--library", library.path, "-o", out],
                check=True, stdout=subprocess.DEVNULL))
            with qv001.texture(name, library) as t, qv001.texture(name, plain) as p:
                def package():
                    picture = qv001.to_8bit(t.render(size=size, variant=variant, samples=args.samples,
                                                     threads=args.threads))
                    Image.fromarray(picture, "RGB").save(out)
                ours = best_of(args.repetitions, package)
                slow = best_of(1, lambda: p.render(size=small, variant=variant)) * (size / small) ** 2
            ratios.append(ours / host)
            print("%-10s %12.4f %12.4f %8.2f %16.2f %8.1f" % ("%s %d" % (name, variant), host, ours, ours / host,
                                                             slow, slow / host))
    print("geometric mean of the ratios: %.2f" % statistics.geometric_mean(ratios))


if __name__ == "__main__":
    main()
