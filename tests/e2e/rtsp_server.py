#!/usr/bin/python3
"""Test RTSP server: a moving test pattern with a running clock and a sine
tone at rtsp://<address>:<port>/live1.sdp (127.0.0.1 unless --address names
another loopback address), one pipeline per client.

Needs Debian's python3 with python3-gi, gir1.2-gst-rtsp-server-1.0,
python3-gst-1.0 and the GStreamer plugin sets base, good, bad, ugly and libav.
Prints "READY" once it listens.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

MOUNT = "/live1.sdp"
AUDIO_RATE = 44100


def video_branch(args):
    caps = "video/x-raw,width={w},height={h},framerate={f}/1".format(w=args.width, h=args.height, f=args.fps)
    source = ("videotestsrc is-live=true pattern=ball ! {caps} ! timeoverlay font-desc=\"Sans 32\" "
              "! videoconvert ! queue".format(caps=caps))
    # zerolatency: no B-frames, no lookahead. config-interval=1 repeats
    # SPS/PPS with every IDR so late joiners decode cleanly.
    encoder = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate={kbps} "
               "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1")
    return source + " ! " + encoder.format(gop=args.fps * 2, kbps=args.bitrate)


def audio_branch(args, payloader):
    return ("audiotestsrc is-live=true wave=sine freq={hz} volume=0.3 ! audioconvert ! audioresample "
            "! audio/x-raw,rate={rate},channels=2 ! queue ! avenc_aac ! rtpmp4gpay name={pay} pt=97"
            .format(hz=args.tone_hz, rate=AUDIO_RATE, pay=payloader))


def launch_line(args):
    parts = []
    if not args.no_video:
        parts.append(video_branch(args))
    if not args.no_audio:
        parts.append(audio_branch(args, "pay1" if not args.no_video else "pay0"))
    return "( " + " ".join(parts) + " )"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=554)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--bitrate", type=int, default=4000, help="video bit rate in kbit/s")
    parser.add_argument("--codec", choices=("h264",), default="h264")
    parser.add_argument("--tone-hz", type=float, default=440.0)
    parser.add_argument("--no-audio", action="store_true")
    parser.add_argument("--no-video", action="store_true")
    args = parser.parse_args()
    if args.no_audio and args.no_video:
        parser.error("nothing to serve")

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args))
    factory.set_shared(False)
    server.get_mount_points().add_factory(MOUNT, factory)
    if server.attach(None) == 0:
        print("cannot listen on port %d" % args.port, file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    print("READY", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
