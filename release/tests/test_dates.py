"""The dates of the repositories' tree: --valid-for, SOURCE_DATE_EPOCH, the
tree it replaces, and the Date line that tells that tree's."""

import calendar

import pytest

from liikuja_release import dates
from liikuja_release.lifecycle import Refused

NOW = 1798995983  # 2027-01-03 17:06:23 UTC
JAN_2026 = 1767225600  # 2026-01-01 00:00:00 UTC


@pytest.mark.parametrize("days", ["", "1", "7", "90", "9999"])
def test_a_number_of_days_or_nothing_is_taken_for_valid_for(days):
    dates.expect_days(days)


@pytest.mark.parametrize("days, shown", [
    ("0", "0"), ("01", "01"), ("10000", "10000"), ("-1", "-1"), ("1.5", "1.5"), (" 7", r"\ 7"),
    ("7\n", "$'7\\n'"), ("seven", "seven"), ("٣", r"$'\331\243'"),
])
def test_anything_else_is_refused_for_valid_for(days, shown):
    with pytest.raises(Refused) as refused:
        dates.expect_days(days)
    assert str(refused.value) == f"--valid-for takes a number of days, 1 to 9999, not {shown}"


@pytest.mark.parametrize("ahead, refused", [(-5, False), (300, False), (301, True)])
def test_a_time_ahead_of_the_clock_by_more_than_the_limit_is_refused(ahead, refused):
    if not refused:
        dates.expect_not_ahead(NOW + ahead, "X", 300, NOW)
        return
    with pytest.raises(Refused) as refusal:
        dates.expect_not_ahead(NOW + ahead, "the record of release 1.0.0, by its SOURCE_DATE_EPOCH,", 300, NOW)
    assert str(refusal.value) == ("the record of release 1.0.0, by its SOURCE_DATE_EPOCH, is dated"
                                  " 2027-01-03 17:11:24 UTC, ahead of this machine's clock by more than 300 seconds")


@pytest.mark.parametrize("line, seconds", [
    ("Date: Thu, 01 Jan 2026 00:00:00 +0000", JAN_2026),
    ("Date: Thu, 01 Jan 2026 00:00:00 UTC", JAN_2026),
    ("Date: Thu, 01 Jan 2026 00:00:00 GMT", JAN_2026),
    # date holds no day of the week against the day.
    ("Date: Mon, 01 Jan 2026 00:00:00 +0000", JAN_2026),
    ("Date: Sun, 03 Jan 2027 17:06:23 +0000", NOW),
    ("Date: Tue, 29 Feb 2028 23:59:59 +0000", 1835481599),
    ("Date: Tue, 29 Feb 2000 00:00:00 +0000", 951782400),
    ("Date: Thu, 01 Jan 1970 00:00:00 +0000", 0),
    ("Date: Wed, 31 Dec 1969 23:59:59 +0000", -1),
    # Each field of the time a number, however many digits, as date reads it.
    ("Date: Thu, 01 Jan 2026 0:00:000 +0000", JAN_2026),
    ("Date: Thu, 01 Jan 2026 000:00:0 +0000", JAN_2026),
])
def test_the_date_line_of_a_release_index_gives_its_time(line, seconds):
    assert dates.date_seconds(line) == seconds


@pytest.mark.parametrize("line", [
    "", "Date:", "Date: 2026-01-01", "Date: Thu, 01 Jan 2026 00:00:00 +0100",
    "Date: Thu, 01 Jan 2026 00:00:00 UTC ", "Date:  Thu, 01 Jan 2026 00:00:00 UTC",
    "Date: Thu, 1 Jan 2026 00:00:00 UTC", "Date: thu, 01 Jan 2026 00:00:00 UTC",
    "Date: Xyz, 01 Jan 2026 00:00:00 UTC", "Date: Jan, 01 Jan 2026 00:00:00 UTC",
    "Date: Thu, 01 Foo 2026 00:00:00 UTC", "Date: Thu, 01 Sept 2026 00:00:00 UTC",
    "Date: Thu, 00 Jan 2026 00:00:00 UTC", "Date: Thu, 32 Jan 2026 00:00:00 UTC",
    "Date: Thu, 31 Apr 2026 00:00:00 UTC", "Date: Thu, 29 Feb 2026 00:00:00 UTC",
    "Date: Thu, 29 Feb 2100 00:00:00 UTC", "Date: Thu, 01 Jan 2026 24:00:00 UTC",
    "Date: Thu, 01 Jan 2026 23:60:00 UTC", "Date: Thu, 01 Jan 2026 23:59:60 UTC",
    "Date: Thu, 01 Jan 2026 00:00::0 UTC", "Date: Thu, 01 Jan 2026 1:2:3:45 UTC",
    "Date: Thu, 01 Jan 2026 1:22:333 UTC", "Date: Thu, 01 Jan 2026 00:00:00 UTC\n",
])
def test_a_date_line_that_date_would_not_read_gives_no_time(line):
    assert dates.date_seconds(line) is None


@pytest.mark.parametrize("year", [1601, 1900, 1969, 1970, 1999, 2000, 2024, 2026, 2100, 2400, 9999])
@pytest.mark.parametrize("month, day", [(1, 1), (2, 28), (3, 1), (6, 30), (12, 31)])
def test_every_day_counts_as_the_calendar_counts_it(year, month, day):
    weekday = dates._WEEKDAYS[calendar.weekday(year, month, day)]
    line = f"Date: {weekday}, {day:02} {dates._MONTHS[month - 1]} {year} 12:34:56 +0000"
    assert dates.date_seconds(line) == calendar.timegm((year, month, day, 12, 34, 56))


@pytest.mark.parametrize("release, line", [
    (b"Origin: liikuja\nDate: Thu, 01 Jan 2026 00:00:00 UTC\nDate: later\n", "Date: Thu, 01 Jan 2026 00:00:00 UTC"),
    (b"Origin: liikuja\nXDate: Thu, 01 Jan 2026 00:00:00 UTC\n", ""),
    (b"Origin: liikuja\n Date: Thu, 01 Jan 2026 00:00:00 UTC\n", ""),
    (b"Date:Thu\nDate: \xff\n", "Date: \udcff"),
    (b"", ""),
])
def test_the_first_date_line_is_the_one_read(release, line):
    assert dates.date_line(release) == line


@pytest.mark.parametrize("source, message", [
    ("abc", "SOURCE_DATE_EPOCH is no time in seconds since 1970: abc"),
    ("-1", "SOURCE_DATE_EPOCH is no time in seconds since 1970: -1"),
    ("1e9", "SOURCE_DATE_EPOCH is no time in seconds since 1970: 1e9"),
    ("1767225600\n", "SOURCE_DATE_EPOCH is no time in seconds since 1970: $'1767225600\\n'"),
    ("1234567890123", "SOURCE_DATE_EPOCH is no time in seconds since 1970: 1234567890123"),
    (str(NOW + 301), "SOURCE_DATE_EPOCH is dated 2027-01-03 17:11:24 UTC, ahead of this machine's clock by more"
                     " than 300 seconds"),
])
def test_a_source_date_epoch_that_is_no_time_or_ahead_is_refused(source, message):
    with pytest.raises(Refused) as refused:
        dates.date_tree(0, 0, "", source, NOW)
    assert str(refused.value) == message


@pytest.mark.parametrize("source, epoch, by", [
    ("", NOW, "the clock"),
    (str(JAN_2026), JAN_2026, "SOURCE_DATE_EPOCH"),
    (str(NOW + 300), NOW + 300, "SOURCE_DATE_EPOCH"),
    ("0", 0, "SOURCE_DATE_EPOCH"),
])
def test_the_tree_is_dated_by_source_date_epoch_else_by_the_clock(source, epoch, by):
    dated = dates.date_tree(0, 0, "", source, NOW)
    assert (dated.epoch, dated.dated_by, dated.valid_until) == (epoch, by, ())


@pytest.mark.parametrize("replaced, source, message", [
    (JAN_2026 + 1, str(JAN_2026),
     "the tree in place is dated 2026-01-01 00:00:01 UTC, later than this publish, 2026-01-01 00:00:00 UTC by"
     " SOURCE_DATE_EPOCH: clients that have it would take the new tree for an older one; publish at that time"
     " or later"),
    (NOW + 10, "",
     "the tree in place is dated 2027-01-03 17:06:33 UTC, later than this publish, 2027-01-03 17:06:23 UTC by"
     " the clock: clients that have it would take the new tree for an older one; publish at that time or later"),
])
def test_a_tree_dated_before_the_one_it_replaces_is_refused(replaced, source, message):
    with pytest.raises(Refused) as refused:
        dates.date_tree(replaced, 0, "", source, NOW)
    assert str(refused.value) == message


def test_a_tree_dated_as_the_one_it_replaces_is_taken():
    assert dates.date_tree(JAN_2026, 0, "", str(JAN_2026), NOW).epoch == JAN_2026


@pytest.mark.parametrize("signed, signed_at", [(0, JAN_2026), (JAN_2026 - 1, JAN_2026), (NOW, NOW)])
def test_the_signatures_are_dated_at_the_later_of_the_tree_and_the_newest_release(signed, signed_at):
    assert dates.date_tree(0, signed, "", str(JAN_2026), NOW).signed_at == signed_at


@pytest.mark.parametrize("days, valid_time, until", [
    ("1", 86400, "Fri, 02 Jan 2026 00:00:00 +0000"),
    ("7", 604800, "Thu, 08 Jan 2026 00:00:00 +0000"),
    ("9999", 863913600, "Sun, 18 May 2053 00:00:00 +0000"),
])
def test_valid_for_gives_apt_ftparchive_a_valid_time_and_the_day_it_ends(days, valid_time, until):
    dated = dates.date_tree(0, 0, days, str(JAN_2026), NOW)
    assert dated.valid_until == (
        "-o", f"APT::FTPArchive::Release::ValidTime={valid_time}",
        "-o", f"APT::FTPArchive::Release::Valid-Until={until}",
    )
