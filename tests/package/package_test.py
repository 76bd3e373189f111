#!/usr/bin/env python3
"""The installed package as a host project meets it.

Installs the build into a new temporary prefix, checks the links of the installed documents
(tests/docs/check_links.py), then configures, builds and runs the consumer project
(tests/package/consumer) against it with find_package, and a host made of the README's
CMake lines as printed, with the consumer's source as its main.cpp. A second prefix holds the
component "module" alone: the stand-ins must be absent from it, and a host that brings its own
framework still finds the module and compiles against its headers.

package_test.py CMAKE BUILD_DIR CONSUMER_DIR VERSION [-DNAME=VALUE...]

The -D settings, the build's compiler and flags, go to both of the consumer's configurations: a
host links a module built with a sanitizer only when it is built with that sanitizer too.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def run(step, command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.exit(f"{result.stdout}\npackage test: {step} failed (exit code {result.returncode}): "
                 + " ".join(str(part) for part in command))
    return result.stdout


def readme_snippet():
    """The CMake block of the README's section on using the module in a host, as printed."""
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    section = readme.split("\n## Using the module in a host\n", 1)[1].split("\n## ", 1)[0]
    return section.split("```cmake\n", 1)[1].split("```", 1)[0]


def main():
    cmake, build_dir, consumer_dir, version = sys.argv[1:5]
    settings = sys.argv[5:]
    with tempfile.TemporaryDirectory(prefix="package_test.") as scratch:
        scratch = Path(scratch)
        full, module_only = scratch / "full", scratch / "module-only"

        run("the install", [cmake, "--install", build_dir, "--prefix", full])
        run("the links of the installed documents",
            [sys.executable, Path(__file__).parent.parent / "docs" / "check_links.py",
             full / "share" / "doc" / "hardware_IDR210"])
        run("configuring the consumer",
            [cmake, "-S", consumer_dir, "-B", scratch / "consumer", f"-DCMAKE_PREFIX_PATH={full}",
             f"-DIDR210_EXPECTED_VERSION={version}", *settings])
        run("building the consumer", [cmake, "--build", scratch / "consumer"])
        output = run("running the consumer", [scratch / "consumer" / "consumer"],
                     cwd=scratch)
        print(output, end="")
        if f"package version {version}\n" not in output:
            sys.exit(f"package test: the package's version is not {version}")

        readme_host = scratch / "readme-host"
        readme_host.mkdir()
        (readme_host / "main.cpp").write_text((Path(consumer_dir) / "consumer.cpp").read_text())
        (readme_host / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(readme_host LANGUAGES CXX)\n"
            "set(CMAKE_CXX_STANDARD 17)\n" + readme_snippet() +
            f'target_compile_definitions(my_host PRIVATE PACKAGE_VERSION="{version}")\n')
        run("configuring the README's host",
            [cmake, "-S", readme_host, "-B", readme_host / "build",
             f"-DCMAKE_PREFIX_PATH={full}", *settings])
        run("building the README's host", [cmake, "--build", readme_host / "build"])
        run("running the README's host", [readme_host / "build" / "my_host"], cwd=scratch)

        run("the install of the module alone",
            [cmake, "--install", build_dir, "--prefix", module_only, "--component", "module"])
        standins = [path.name for path in module_only.rglob("*")
                    if path.name.startswith(("libhost_framework", "libsdtapi", "libcall_journal"))]
        if standins:
            sys.exit("package test: the component module holds stand-ins: " + ", ".join(standins))
        run("configuring the consumer on the module alone",
            [cmake, "-S", consumer_dir, "-B", scratch / "module-consumer",
             f"-DCMAKE_PREFIX_PATH={module_only}", f"-DIDR210_EXPECTED_VERSION={version}",
             "-DIDR210_WITH_STANDINS=OFF", *settings])
        run("building the consumer on the module alone",
            [cmake, "--build", scratch / "module-consumer"])
    print("package test: installed, found, built and run")


if __name__ == "__main__":
    main()
