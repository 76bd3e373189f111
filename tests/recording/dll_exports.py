"""The recording sdtapi.dll beside the simulated one, as a host linked with the maker's import
library or calling GetProcAddress sees them: the same DLL name, the SDK's eleven functions under
their plain names at functions that are __stdcall (each return pops the argument bytes that the
.def's decoration names), and the recording DLL importing nothing but Windows' own DLLs.

usage: dll_exports.py OBJDUMP SDTAPI_DEF SIMULATED_DLL RECORDING_DLL
"""
import re
import subprocess
import sys

# The simulator's entry point, passed on so that idr210 --scenario works through the recording,
# and the account of the real library behind it that idr210 --version gives.
RECORDING_EXTRA = {"sdtsim_load_scenario_file", "sdtrec_real_sdk"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll"}


def def_functions(path):
    """The .def's exports: plain name -> the argument bytes its decoration names."""
    functions = {}
    for line in open(path, encoding="ascii"):
        match = re.fullmatch(r"\s+(\w+)@(\d+)\s*", line)
        if match:
            functions[match.group(1)] = int(match.group(2))
    return functions


def objdump(tool, flag, dll):
    return subprocess.run([tool, flag, dll], check=True, capture_output=True, text=True).stdout


def exports(headers):
    """The DLL's name in its export table and its exports: name -> address."""
    name = re.search(r"^Name\s+[0-9a-f]+ (\S+)$", headers, re.M).group(1)
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)$", headers, re.M).group(1), 16)
    table = headers[headers.index("Export Address Table -- "):]
    rvas = {int(i): int(rva, 16)
            for i, rva in re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA", table)}
    names = headers[headers.index("[Ordinal/Name Pointer] Table"):]
    named = {}
    for index, symbol in re.findall(r"^\t\[\s*(\d+)\] (\S+)$", names, re.M):
        named[symbol] = base + rvas[int(index)]
    return name, named


def returns(disassembly):
    """Each labelled function's address and the operands of its ret instructions."""
    functions = {}
    current = None
    for line in disassembly.splitlines():
        label = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if label:
            current = functions.setdefault(label.group(2), [int(label.group(1), 16), []])
            continue
        ret = re.search(r"\tret\s*(\$0x[0-9a-f]+)?\s*$", line)
        if ret and current is not None:
            current[1].append(int(ret.group(1)[1:], 16) if ret.group(1) else 0)
    return functions


def check(tool, functions, dll, extra):
    problems = []
    dll_name, exported = exports(objdump(tool, "-p", dll))
    if dll_name.lower() != "sdtapi.dll":
        problems.append(f"{dll}: its export table names {dll_name}, not sdtapi.dll")
    unexpected = sorted(set(exported) - set(functions) - (extra or set()))
    if extra is not None and unexpected:
        problems.append(f"{dll}: exports more than the SDK: {', '.join(unexpected)}")
    code = returns(objdump(tool, "-d", dll))
    for function, argument_bytes in functions.items():
        if function not in exported:
            problems.append(f"{dll}: no export {function}")
            continue
        symbol = code.get(f"_{function}@{argument_bytes}")
        if symbol is None or symbol[0] != exported[function]:
            problems.append(f"{dll}: the export {function} is not the function "
                            f"{function}@{argument_bytes}")
        elif not symbol[1] or any(popped != argument_bytes for popped in symbol[1]):
            problems.append(f"{dll}: {function} returns popping {symbol[1]} bytes, not "
                            f"{argument_bytes} as __stdcall does")
    return problems


def main():
    tool, def_file, simulated, recording = sys.argv[1:5]
    functions = def_functions(def_file)
    if len(functions) != 11:
        print(f"{def_file}: {len(functions)} functions, not the SDK's eleven")
        return 1
    # The simulated DLL also exports the simulator's control functions.
    problems = check(tool, functions, simulated, None)
    problems += check(tool, functions, recording, RECORDING_EXTRA)
    imported = re.findall(r"DLL Name: (\S+)", objdump(tool, "-p", recording))
    foreign = sorted(d for d in imported if d.lower() not in SYSTEM_DLLS)
    if foreign:
        problems.append(f"{recording}: needs {', '.join(foreign)} beside it")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
