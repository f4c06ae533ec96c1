"""scripts/check-skips over the reports each runner writes: every skip is named with its reason,
and a skip off the allow-list fails."""

import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-skips")

# As ctest --output-junit writes it for GoogleTest's tests: the reason only in the output.
CTEST = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="0" skipped="2">
  <testcase name="vendor.VendorLayout.Clear" classname="vendor.VendorLayout.Clear" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>Running main() from gtest_main.cc
/src/vendor_layout_test.cpp:117: Skipped
root deletes from
read-only folders

[  SKIPPED ] VendorLayout.Clear (0 ms)
</system-out>
  </testcase>
  <testcase name="config.ConfigFileChild.Updates" classname="config.ConfigFileChild.Updates" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>/src/config_file_test.cpp:575: Skipped


[  SKIPPED ] ConfigFileChild.Updates (0 ms)
</system-out>
  </testcase>
  <testcase name="json.Reader.Reads" classname="json.Reader.Reads" status="run">
    <system-out>[       OK ] Reader.Reads</system-out>
  </testcase>
  <testcase name="json.Reader.Fails" classname="json.Reader.Fails" status="fail">
    <failure message=""/>
  </testcase>
</testsuite>
"""

# As GoogleTest's own --gtest_output=xml writes it.
GTEST = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0">
  <testsuite name="PulseCapture" tests="2" skipped="1">
    <testcase name="A440" status="run" result="skipped" classname="PulseCapture">
      <skipped message="/src/pulse_capture_test.cpp:70&#x0A;run by scripts/run-mic-capture-test"/>
    </testcase>
    <testcase name="Other" status="run" result="completed" classname="PulseCapture"/>
  </testsuite>
</testsuites>
"""

# As pytest --junitxml writes it.
PYTEST = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="0" failures="0" skipped="1" tests="2">
  <testcase classname="test_backgrounds" name="test_each_kind[video]" time="1.0">
    <skipped type="pytest.skip" message="no display">/e2e/test_backgrounds.py:12: no display</skipped>
  </testcase>
  <testcase classname="test_backgrounds" name="test_other" time="1.0"/>
</testsuite></testsuites>
"""

LINES = "PASS smoke\nSKIP e2e plex suite: no Plex stand-in\nclient: 3 passed, 0 failed, 1 skipped\n"


def run(tmp_path, allow, reports):
    allow_file = tmp_path / "allowed"
    allow_file.write_text(allow)
    paths = []
    for name, text in reports.items():
        path = tmp_path / name
        path.write_text(text)
        paths.append(str(path))
    return subprocess.run([sys.executable, SCRIPT, "--allow", str(allow_file), *paths],
                          capture_output=True, text=True)


def test_every_kind_of_report_names_each_skip_with_its_reason(tmp_path):
    result = run(tmp_path, "*\n", {"ctest.xml": CTEST, "gtest.xml": GTEST, "pytest.xml": PYTEST,
                                   "client.txt": LINES})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "skipped vendor.VendorLayout.Clear: root deletes from read-only folders",
        "skipped config.ConfigFileChild.Updates: no reason given",
        "skipped PulseCapture.A440: /src/pulse_capture_test.cpp:70 run by scripts/run-mic-capture-test",
        "skipped test_backgrounds.test_each_kind[video]: no display",
        "skipped e2e plex suite: no Plex stand-in",
        "5 skipped, 0 not allowed",
    ]


@pytest.mark.parametrize("allow, refused", [
    pytest.param("", 2, id="empty-list"),
    pytest.param("# a comment only\nconfig.ConfigFileChild.Updates\n", 1, id="one-named"),
    pytest.param("config.ConfigFileChild.*  # children of two-process tests\nvendor.*\n", 0,
                 id="patterns-with-comments"),
    pytest.param("vendor.VendorLayout\nconfig.ConfigFile*.Updates.More\n", 2, id="no-prefix-match"),
])
def test_a_skip_off_the_allow_list_fails(tmp_path, allow, refused):
    result = run(tmp_path, allow, {"ctest.xml": CTEST})
    assert result.returncode == (1 if refused else 0)
    assert result.stdout.splitlines()[-1] == f"2 skipped, {refused} not allowed"
    assert result.stdout.count("[not on the allow-list]") == refused


def test_no_reports_and_unreadable_ones(tmp_path):
    assert run(tmp_path, "", {}).stdout == "0 skipped, 0 not allowed\n"
    broken = run(tmp_path, "", {"broken.xml": "<testsuite><testcase"})
    assert broken.returncode == 2
    assert "check-skips:" in broken.stderr


def test_the_allow_list_of_the_repository_is_short_and_commented():
    with open(os.path.join(os.path.dirname(SCRIPT), "allowed-skips"), encoding="utf-8") as text:
        lines = [line.strip() for line in text if line.strip()]
    entries = [line for line in lines if not line.startswith("#")]
    assert 0 < len(entries) <= 10
    assert not any(entry.strip("*. ") == "" for entry in entries)
