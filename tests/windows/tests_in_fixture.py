#!/usr/bin/env python3
"""Every test of a Windows build but the fixture's own runs in the Wine fixture, in its prefix.
Usage: tests_in_fixture.py CTEST BUILD_DIR WINE_PREFIX"""
import json
import subprocess
import sys

ctest, build, prefix = sys.argv[1:4]
shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                       capture_output=True, text=True).stdout
outside = []
for test in json.loads(shown)["tests"]:
    if test["name"] in ("wine_start", "wine_stop", "windows_tests_in_fixture"):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    fixtures = props.get("FIXTURES_REQUIRED", [])
    env = props.get("ENVIRONMENT", [])
    if "wine" not in fixtures or f"WINEPREFIX={prefix}" not in env:
        outside.append(f"{test['name']}: fixtures {fixtures}, environment {env}")
for line in outside:
    print("FAIL: outside the Wine fixture:", line)
print(f"{len(outside)} outside the fixture")
sys.exit(1 if outside else 0)
