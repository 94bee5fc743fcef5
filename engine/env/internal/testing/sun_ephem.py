#!/usr/bin/python3
"""Sun directions from PyEphem for random dates 2000-2098 and places.

Prints one line per case: ut_days latitude longitude east up south, the direction towards
the sun's centre in the world frame (+x east, +y up, +z south), seen from sea level with
no refraction.
"""
import math
import random
import sys

import ephem

count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
rng = random.Random(20260621)
j2000 = ephem.Date("2000/1/1 12:00:00")
sun = ephem.Sun()
for _ in range(count):
    d = rng.uniform(0.0, 35893.0)
    lat = rng.uniform(-89.0, 89.0)
    lon = rng.uniform(-180.0, 180.0)
    # The place is given as float32 values in the clock, so pass those exact values.
    lat = float.fromhex(float(lat).hex())
    obs = ephem.Observer()
    obs.lat = math.radians(lat)
    obs.lon = math.radians(lon)
    obs.elevation = 0
    obs.pressure = 0
    obs.date = ephem.Date(j2000 + d)
    sun.compute(obs)
    alt = float(sun.alt)
    az = float(sun.az)
    print(repr(d), repr(lat), repr(lon), repr(math.cos(alt) * math.sin(az)), repr(math.sin(alt)),
          repr(-math.cos(alt) * math.cos(az)))
