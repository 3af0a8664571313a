#!/usr/bin/env python3
"""Counts the GoogleTest tests that ran and passed, from the XML reports the test programs wrote into a folder
(one report per ctest entry, as cmake/GTestSuites.cmake arranges). Prints one number."""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

passed = 0
for report in pathlib.Path(sys.argv[1]).glob("*.xml"):
    for case in ElementTree.parse(report).iter("testcase"):
        ran = case.get("status", "run") == "run" and case.get("result", "completed") == "completed"
        if ran and case.find("failure") is None and case.find("skipped") is None:
            passed += 1
print(passed)
