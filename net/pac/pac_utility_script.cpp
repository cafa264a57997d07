/*
 * Holds the JavaScript half of the proxy auto-config functions as one string constant: wildcard
 * matching and tests of weekday, date and time. Each range function first takes a last "GMT" off
 * its arguments, then reads the clock once in the chosen zone, so all the fields it compares
 * belong to the same moment. Range ends are inclusive, and a range may wrap around, except a
 * dateRange in which a year is given. Bad arguments make weekdayRange and dateRange answer false,
 * while timeRange throws on a wrong number of them.
 */
#include "net/pac/pac_utility_script.h"

namespace Kvor::Net::Proxy {

// Evaluating the text only yields the function; nothing is installed until it is called with the
// clock. The text must not contain the raw string's end mark. weekdayRange('FRI', 'MON') compares
// 5 and 1, wraps, and so holds on Saturday, 6. dateKey multiplies by 32, more than any day number,
// so keys sort as dates do. timeRange(8, 30, 17, 0) runs from second 30600 to 61259, taking in the
// whole last minute. On a mismatch shExpMatch returns to the latest star and lets it swallow one
// more character.
const char* const PAC_UTILITY_SCRIPT = R"js((function (now) {
    'use strict';
    var global = globalThis;
    var own = Object.prototype.hasOwnProperty;

    // Private copies: a script that changes the public tables does not change the functions.
    var dayIndex = Object.freeze({ SUN: 0, MON: 1, TUE: 2, WED: 3, THU: 4, FRI: 5, SAT: 6 });
    var monthIndex = Object.freeze({
        JAN: 0, FEB: 1, MAR: 2, APR: 3, MAY: 4, JUN: 5,
        JUL: 6, AUG: 7, SEP: 8, OCT: 9, NOV: 10, DEC: 11
    });
    global.wdays = { SUN: 0, MON: 1, TUE: 2, WED: 3, THU: 4, FRI: 5, SAT: 6 };
    global.months = {
        JAN: 0, FEB: 1, MAR: 2, APR: 3, MAY: 4, JUN: 5,
        JUL: 6, AUG: 7, SEP: 8, OCT: 9, NOV: 10, DEC: 11
    };

    function lookup(table, name) {
        return typeof name === 'string' && own.call(table, name) ? table[name] : -1;
    }

    // The clock's moment, in local time or in UTC.
    function today(gmt) {
        var d = new Date(now());
        if (gmt) {
            return {
                year: d.getUTCFullYear(), month: d.getUTCMonth(), day: d.getUTCDate(),
                weekday: d.getUTCDay(), hour: d.getUTCHours(), minute: d.getUTCMinutes(),
                second: d.getUTCSeconds()
            };
        }
        return {
            year: d.getFullYear(), month: d.getMonth(), day: d.getDate(), weekday: d.getDay(),
            hour: d.getHours(), minute: d.getMinutes(), second: d.getSeconds()
        };
    }

    // The arguments without a last "GMT", and whether it was there.
    function splitGmt(args) {
        var list = Array.prototype.slice.call(args);
        var gmt = list.length > 0 && list[list.length - 1] === 'GMT';
        if (gmt) list.pop();
        return { list: list, gmt: gmt };
    }

    // low to high inclusive; a range whose low end is above its high end wraps around.
    function within(value, low, high) {
        return low <= high ? value >= low && value <= high : value >= low || value <= high;
    }

    // "*" any run of characters, "?" one character, anything else itself; the whole text
    // must match. Linear in the text for each star, so a long pattern cannot stall.
    global.shExpMatch = function shExpMatch(url, pattern) {
        var text = String(url);
        var shell = String(pattern);
        var t = 0, p = 0, star = -1, resume = 0;
        while (t < text.length) {
            if (p < shell.length && shell[p] === '*') {
                star = p++;
                resume = t;
            } else if (p < shell.length && (shell[p] === '?' || shell[p] === text[t])) {
                t++;
                p++;
            } else if (star >= 0) {
                p = star + 1;
                t = ++resume;
            } else {
                return false;
            }
        }
        while (p < shell.length && shell[p] === '*') p++;
        return p === shell.length;
    };

    global.weekdayRange = function weekdayRange() {
        var a = splitGmt(arguments);
        if (a.list.length < 1 || a.list.length > 2) return false;
        var first = lookup(dayIndex, a.list[0]);
        var last = a.list.length > 1 ? lookup(dayIndex, a.list[1]) : first;
        if (first < 0 || last < 0) return false;
        return within(today(a.gmt).weekday, first, last);
    };

    // One argument of dateRange: a month name, a day of the month (below 32) or a year.
    function datePart(value) {
        var month = lookup(monthIndex, value);
        if (month >= 0) return { kind: 'month', value: month };
        if (typeof value === 'string' && !/^[0-9]+$/.test(value)) return null;
        if (typeof value !== 'string' && typeof value !== 'number') return null;
        var number = Number(value);
        if (!isFinite(number) || number !== Math.floor(number) || number < 1) return null;
        return number < 32 ? { kind: 'day', value: number } : { kind: 'year', value: number };
    }

    // The parts of one end of a range; null when a kind comes twice.
    function collect(parts) {
        var point = {};
        for (var i = 0; i < parts.length; i++) {
            if (own.call(point, parts[i].kind)) return null;
            point[parts[i].kind] = parts[i].value;
        }
        return point;
    }

    function daysIn(year, month) {
        return new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
    }

    function dateKey(year, month, day) {
        return (year * 12 + month) * 32 + day;
    }

    global.dateRange = function dateRange() {
        var a = splitGmt(arguments);
        var n = a.list.length;
        var parts = [];
        for (var i = 0; i < n; i++) {
            var part = datePart(a.list[i]);
            if (!part) return false;
            parts.push(part);
        }
        var t = today(a.gmt);
        if (n === 1) {
            var only = parts[0];
            return only.value === (only.kind === 'month' ? t.month : only.kind === 'day' ? t.day : t.year);
        }
        if (n === 0 || n % 2 !== 0 || n > 6) return false;
        var from = collect(parts.slice(0, n / 2));
        var to = collect(parts.slice(n / 2));
        if (!from || !to) return false;
        var yearGiven = own.call(from, 'year') || own.call(to, 'year');
        var monthGiven = own.call(from, 'month') || own.call(to, 'month');
        var dayOnly = !monthGiven && (own.call(from, 'day') || own.call(to, 'day'));
        var fromYear = own.call(from, 'year') ? from.year : t.year;
        var fromMonth = own.call(from, 'month') ? from.month : dayOnly ? t.month : 0;
        var fromDay = own.call(from, 'day') ? from.day : 1;
        var toYear = own.call(to, 'year') ? to.year : t.year;
        var toMonth = own.call(to, 'month') ? to.month : dayOnly ? t.month : 11;
        var toDay = own.call(to, 'day') ? to.day : daysIn(toYear, toMonth);
        var low = dateKey(fromYear, fromMonth, fromDay);
        var high = dateKey(toYear, toMonth, toDay);
        var key = dateKey(t.year, t.month, t.day);
        if (yearGiven) return key >= low && key <= high;
        return within(key, low, high);
    };

    global.timeRange = function timeRange() {
        var a = splitGmt(arguments);
        var v = a.list.map(Number);
        var t = today(a.gmt);
        var second = t.hour * 3600 + t.minute * 60 + t.second;
        switch (v.length) {
            case 1:
                return t.hour === v[0];
            case 2:
                return within(t.hour, v[0], v[1]);
            case 4:
                return within(second, v[0] * 3600 + v[1] * 60, v[2] * 3600 + v[3] * 60 + 59);
            case 6:
                return within(second, v[0] * 3600 + v[1] * 60 + v[2], v[3] * 3600 + v[4] * 60 + v[5]);
            default:
                throw new Error('timeRange: bad number of arguments');
        }
    };
}))js";

}  // namespace Kvor::Net::Proxy
