"""The dates of the repositories' tree that release/publish makes: the time of
the publish, never before the tree it replaces, for as long as --valid-for
says; and the releases' own, none of which may be ahead of the clock."""

import dataclasses
import os
import re
import subprocess
import time

from . import intake, trust
from .lifecycle import refuse
from .words import rfc2822, shown, utc

_DATE = re.compile(r"Date: ([A-Z][a-z]{2}), ([0-9]{2}) ([A-Z][a-z]{2}) ([0-9]{4}) ([0-9:]{8}) (\+0000|UTC|GMT)")
_WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


@dataclasses.dataclass(frozen=True)
class TreeDates:
    epoch: int  # the Date of the tree's indexes
    signed_at: int  # the time its signatures are made as at
    dated_by: str  # what gave the epoch: SOURCE_DATE_EPOCH or the clock
    valid_until: tuple  # apt-ftparchive's options for a Valid-Until, if any


def expect_not_ahead(seconds, what, limit, now=None):
    """Refuses where the time, which `what` names, is ahead of the clock by
    more than `limit` seconds."""
    now = int(time.time()) if now is None else now
    if seconds > now + limit:
        refuse(f"{what} is dated {utc(seconds)}, ahead of this machine's clock by more than {limit} seconds")


def expect_days(valid_for):
    """Refuses unless what --valid-for gives is a number of days, or nothing."""
    if valid_for and not re.fullmatch("[1-9][0-9]{0,3}", valid_for):
        refuse(f"--valid-for takes a number of days, 1 to 9999, not {shown(valid_for)}")


def _days_from_civil(year, month, day):
    """The days from 1970-01-01 to the date of the proleptic Gregorian calendar."""
    year -= month <= 2
    era = year // 400
    of_era = year - era * 400
    of_year = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    of_era_days = of_era * 365 + of_era // 4 - of_era // 100 + of_year
    return era * 146097 + of_era_days - 719468


def _month_days(year, month):
    if month == 2:
        return 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def date_seconds(line):
    """The seconds since 1970 at which the Date line of a Release index is, as
    `date -u -d` reads it, or None where it is no such line: the day of the
    week named, which date does not hold against the day, and each field of
    the time a number in its range."""
    found = _DATE.fullmatch(line)
    if not found:
        return None
    weekday, day, month, year, clock, _ = found.groups()
    fields = clock.split(":")
    if weekday not in _WEEKDAYS or month not in _MONTHS or len(fields) != 3 or not all(fields):
        return None
    day, month, year = int(day), _MONTHS.index(month) + 1, int(year)
    hour, minute, second = (int(field) for field in fields)
    if not 1 <= day <= _month_days(year, month) or hour > 23 or minute > 59 or second > 59:
        return None
    return _days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second


def date_line(release):
    """The first line of the Release index's bytes that begins "Date: ", or ""."""
    for line in release.split(b"\n"):
        if line.startswith(b"Date: "):
            return os.fsdecode(line)
    return ""


def replaced_date(run, repository, keyring, folder, told=""):
    """The Date of the tree in the repositories' folder, read from its
    InRelease once gpgv finds it signed by a key of the keyring, in the new
    folder `folder`; `told`, if given, tells the keyring."""
    signed = f"{repository}/apt/dists/stable/InRelease"
    os.mkdir(folder, 0o700)
    trust.import_keyring(run, keyring, folder)
    status = intake.copy_at_most(run, signed, f"{folder}/InRelease", intake.FILE_LIMIT, intake.COPY_LIMIT,
                                 stderr=subprocess.DEVNULL)
    if status != 0:
        refuse(f"{shown(signed)} {intake.failed_for(status, intake.COPY_LIMIT)}")
    with open(f"{folder}/gpgv.log", "wb") as log:
        status, statuses = intake.limited(
            run, trust.GPGV_LIMIT,
            ["gpgv", "--keyring", f"{folder}/keyring.gpg", "--status-fd", "1",
             "--output", f"{folder}/Release", f"{folder}/InRelease"],
            stdin=subprocess.DEVNULL, stderr=log,
        )
    if status != 0 or not re.search(rb"^\[GNUPG:\] VALIDSIG ", statuses, re.M):
        with open(f"{folder}/gpgv.log", "rb") as log:
            said = os.fsdecode(log.read()).rstrip("\n")
        refuse(f"{shown(signed)} is no good signature by {told or 'a key of ' + shown(keyring)}: {said}")
    with open(f"{folder}/Release", "rb") as release:
        line = date_line(release.read())
    seconds = date_seconds(line)
    if seconds is None:
        refuse(f"{shown(signed)} gives no date of the tree as its Date: {shown(line)}")
    return seconds


def date_tree(replaced, signed_at, valid_for, source_date_epoch="", now=None):
    """The dates of the new tree: its epoch, the time of this publish,
    SOURCE_DATE_EPOCH where it is set, that the same releases at the same date
    give the same bytes, else the clock; and signed_at, the later of it and
    the newest release's signature, at which the key surely was, since gpg
    signs at no time before a key was made. Refuses a date before `replaced`,
    that of the tree it replaces: to a client that has seen that tree, the new
    one would look older, as a tree served again after it would; taking the
    later date instead would hide a wrong clock or SOURCE_DATE_EPOCH."""
    now = int(time.time()) if now is None else now
    epoch, by = now, "the clock"
    if source_date_epoch:
        if not re.fullmatch("[0-9]{1,12}", source_date_epoch):
            refuse(f"SOURCE_DATE_EPOCH is no time in seconds since 1970: {shown(source_date_epoch)}")
        # apt takes no tree dated ahead of its clock.
        expect_not_ahead(int(source_date_epoch), "SOURCE_DATE_EPOCH", trust.SKEW_LIMIT, now)
        epoch, by = int(source_date_epoch), "SOURCE_DATE_EPOCH"
    if epoch < replaced:
        refuse(
            f"the tree in place is dated {utc(replaced)}, later than this publish, {utc(epoch)} by {by}:"
            " clients that have it would take the new tree for an older one; publish at that time or later"
        )
    valid_until = ()
    if valid_for:
        # apt-ftparchive writes the field only with a ValidTime, counted from
        # its own clock, not the Date.
        seconds = int(valid_for) * 86400
        valid_until = (
            "-o", f"APT::FTPArchive::Release::ValidTime={seconds}",
            "-o", f"APT::FTPArchive::Release::Valid-Until={rfc2822(epoch + seconds)}",
        )
    return TreeDates(epoch, max(signed_at, epoch), by, valid_until)
