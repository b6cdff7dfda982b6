// The options that the conversion fuzz target picks from: every keyword, good
// and bad numbers for the two that take them, and a few that match nothing.
#pragma once

inline const char *const convert_options[] = {
    "-2",           "-4",           "-16",          "/16",          "-mono",         "-MONO",
    "-grey",        "-red",         "-green",       "-blue",        "-rainbow",      "-random",
    "-reduce",      "-ebene",       "-nocompress",  "-compress",    "-delta=10,15",  "-delta=5,20",
    "-delta=20,5",  "-delta=0",     "-delta=0,0",   "-delta=1,1",   "-delta=-5,10",  "-delta=100,100",
    "-delta=1e30",  "-delta=nan",   "-delta=5,inf", "-delta=x",     "-overlap=0",    "-overlap=2.2",
    "-overlap=-1",  "-overlap=1e-30", "-overlap=inf", "-overlap=300", "-min=5",     "-max=20",
    "-",
};
