#!/usr/bin/env python3
"""Where one ping6 echo spends its time, from scheduler events.

Reads `perf script -F comm,pid,tid,cpu,time,event,trace,ip,sym` of a system-wide
`perf record -g -e sched:sched_switch -e sched:sched_waking` taken during a few pings
(bench/e2e/run.sh with E2E_TRACE) and prints, per echo, each wake-up of a thread of the
tunnel (the service, the driver host, the test peer, OpenVPN) from the moment ping sent the
request to the moment it was woken with the answer: when it was woken, how long it waited
for a processor, and how long it ran. Threads are named by the first function of their
own that their stacks show. The summary gives medians over the echoes.
"""
import re
import statistics
import sys
from collections import defaultdict

WATCHED = ("ping", "qvservice", "qvdrvhost", "qv_tunnel_peer", "openvpn")
# The first of these found in a thread's stacks names it.
ROLES = [
    ("HostedAdapter::ReadLoop", "host: TAP reader"),
    ("DeviceConnection::Serve", "host: device connection"),
    ("DeviceConnection::Run", "host: device connection"),
    ("DeviceFile::ReceiveLoop", "service: device completions"),
    ("CZRClient::SendThread", "service: tunnel send thread"),
    ("CZRClient::ReceiveThread", "service: tunnel receive thread"),
    ("CZRServerCom", "service: server link thread"),
    ("CZRSession", "service: session (pump) thread"),
    ("CheckIFThread", "service: interface watcher"),
    ("FramePhase::Run", "peer: frame phase"),
]

HEAD = re.compile(r"^\s*(\S.*?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s*(.*)$")


def parse(lines):
    events = []
    current = None
    for line in lines:
        m = HEAD.match(line)
        if m:
            comm, pid, tid, cpu, time, event, trace = m.groups()
            current = {"comm": comm, "pid": int(pid), "tid": int(tid), "time": float(time),
                       "event": event.split(":")[-1], "trace": trace, "stack": []}
            events.append(current)
        elif current is not None and line.strip():
            current["stack"].append(line.strip())
    return events


def fields(trace):
    return dict(re.findall(r"(\w+)=(\S+)", trace))


def main():
    events = parse(sys.stdin)
    comm_of = {}
    role_of = {}
    for e in events:
        comm_of[e["tid"]] = e["comm"]
        if e["tid"] in role_of:
            continue
        text = " ".join(e["stack"])
        for needle, role in ROLES:
            if needle in text:
                role_of[e["tid"]] = role
                break

    def name(tid):
        return role_of.get(tid, comm_of.get(tid, "?")) + " [%d]" % tid

    watched = {tid for tid, comm in comm_of.items() if comm.startswith(WATCHED)}
    pings = {tid for tid, comm in comm_of.items() if comm == "ping"}
    # Per thread: when it was last woken.
    echoes = []
    current = None
    woken_at = {}
    for e in events:
        f = fields(e["trace"])
        # An echo begins when ping sends its request: the first event in ping's own
        # context whose stack holds the send.
        if current is None and e["tid"] in pings and any("sendto" in frame for frame in e["stack"]):
            current = {"start": e["time"], "steps": [], "runs": defaultdict(float), "start_of": {}}
        if e["event"] == "sched_waking":
            target = int(f.get("pid", -1))
            if target in pings and current is not None:
                current["end"] = e["time"]
                current["steps"].append((e["time"], "ping woken", e["tid"]))
                echoes.append(current)
                current = None
            elif target in watched:
                woken_at[target] = (e["time"], e["tid"])
        elif e["event"] == "sched_switch":
            prev, nxt = int(f.get("prev_pid", -1)), int(f.get("next_pid", -1))
            if current is None:
                continue
            if nxt in watched and nxt not in pings:
                waking = woken_at.pop(nxt, None)
                delay = (e["time"] - waking[0]) if waking and waking[0] >= current["start"] else None
                current["steps"].append((e["time"], "runs", nxt, delay))
                current["start_of"][nxt] = e["time"]
            if prev in watched and prev in current["start_of"]:
                current["runs"][prev] += e["time"] - current["start_of"].pop(prev)
    if not echoes:
        print("no echo found in the trace")
        return
    # Echoes with a request and an answer go ping -> tunnel -> ping; keep those with steps.
    echoes = [x for x in echoes if x["steps"]]
    total = [(x["end"] - x["start"]) * 1e6 for x in echoes]
    print("echoes: %d, request sent to ping woken: median %.0f us (min %.0f, max %.0f)" %
          (len(echoes), statistics.median(total), min(total), max(total)))
    wakes = [sum(1 for s in x["steps"] if s[1] == "runs") for x in echoes]
    print("thread wake-ups per echo: median %s" % statistics.median(wakes))
    delays = defaultdict(list)
    runs = defaultdict(list)
    for x in echoes:
        for s in x["steps"]:
            if s[1] == "runs" and s[3] is not None:
                delays[name(s[2]).rsplit(" [", 1)[0]].append(s[3] * 1e6)
        for tid, t in x["runs"].items():
            runs[name(tid).rsplit(" [", 1)[0]].append(t * 1e6)
    print("\n%-36s %8s %14s %14s" % ("thread", "wakes", "wait us (med)", "run us (med)"))
    for role in sorted(set(delays) | set(runs)):
        d = delays.get(role, [])
        r = runs.get(role, [])
        print("%-36s %8.1f %14s %14s" % (role, len(d) / len(echoes),
                                          "%.0f" % statistics.median(d) if d else "-",
                                          "%.0f" % statistics.median(r) if r else "-"))
    # The echo of median length, step by step.
    middle = sorted(echoes, key=lambda x: x["end"] - x["start"])[len(echoes) // 2]
    print("\nthe median echo, from the request sent (us):")
    for s in middle["steps"]:
        at = (s[0] - middle["start"]) * 1e6
        if s[1] == "runs":
            wait = "" if s[3] is None else "  (waited %.0f us for a CPU)" % (s[3] * 1e6)
            print("  %8.0f  %s runs%s" % (at, name(s[2]), wait))
        else:
            print("  %8.0f  %s" % (at, s[1]))


if __name__ == "__main__":
    main()
