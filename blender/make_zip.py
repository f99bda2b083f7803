#!/usr/bin/env python3
"""Makes the Blender add-on's zip: blender/qv001_blender/ with the qv001
package inside it, carrying the built library and its row sampler (the
64-bit Windows DLL and its sampler too, when that build exists). Installing
the zip from Blender's preferences is all a user does."""
import argparse
import os
import re
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python", "build_backend"))
import qv001_build  # noqa: E402

ADDON = "qv001_blender"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--library", required=True, help="libqv001.so of this build")
    parser.add_argument("--windows-library", help="qv001.dll of a 64-bit Windows build, taken when it exists")
    args = parser.parse_args()

    files = dict(qv001_build.package_files(args.library))
    if args.windows_library and os.path.isfile(args.windows_library):
        files.update(qv001_build.package_files(args.windows_library))
    version = tuple(int(p) for p in qv001_build.version().split("."))
    with open(os.path.join(HERE, ADDON, "__init__.py"), encoding="utf-8") as f:
        init, count = re.subn(r'"version": \(0, 0, 0\)', '"version": %r' % (version,), f.read())
    if count != 1:
        sys.exit("make_zip: no version placeholder in %s/__init__.py" % ADDON)

    folder = os.path.dirname(os.path.abspath(args.output))
    with tempfile.NamedTemporaryFile(dir=folder, suffix=".partial", delete=False) as out:
        try:
            with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr(ADDON + "/__init__.py", init)
                for name, path in sorted(files.items()):
                    z.write(path, "%s/qv001/%s" % (ADDON, name))
            out.close()
            os.replace(out.name, args.output)
        except BaseException:
            os.unlink(out.name)
            raise


if __name__ == "__main__":
    main()
