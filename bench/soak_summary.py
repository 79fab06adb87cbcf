#!/usr/bin/env python3
"""Figures of a bench/soak.py log: episodes by kind, problems, RSS/fds/threads, idle CPU."""
import json, sys, collections
for path in sys.argv[1:]:
    rs = [json.loads(l) for l in open(path)]
    kinds = collections.Counter(r["kind"] for r in rs)
    problems = [(r["episode"], r["kind"], r["problems"]) for r in rs if r["problems"]]
    rss = [f["rss_kb"] for r in rs for f in r["figures"]]
    fds = [f["fds"] for r in rs for f in r["figures"]]
    thr = [f["threads"] for r in rs for f in r["figures"]]
    growth = [r["figures"][-1]["rss_kb"] - r["figures"][0]["rss_kb"] for r in rs if len(r["figures"]) > 1]
    idle = [r.get("idle_cpu_ticks_2s", 0) for r in rs]
    print(path)
    print("  episodes %d: %s" % (len(rs), dict(kinds)))
    print("  problems: %s" % (problems or "none"))
    print("  RSS %d..%d kB; growth within an episode %d..%d kB; fds %d..%d; threads %d..%d" % (
        min(rss), max(rss), min(growth), max(growth), min(fds), max(fds), min(thr), max(thr)))
    print("  idle CPU after the frames, ticks per 2 s: max %d, mean %.2f" % (max(idle), sum(idle) / len(idle)))
    print("  clients connected in flood episodes: %d" % sum(r.get("clients_connected", 0) for r in rs))
