#!/usr/bin/python3
"""Test RTSP server: a moving test pattern with a running clock and a sine
tone at rtsp://<address>:<port>/live1.sdp (127.0.0.1 unless --address names
another loopback address), one pipeline per client. Servers the client must
not take for lost: --picture-every (sparse pictures, continuous sound) and
--first-key-after (nothing decodable at first); --tcp-only offers RTP over
the RTSP connection alone; --launch serves a pipeline of the caller's own
(another server's settings).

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
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

MOUNT = "/live1.sdp"
AUDIO_RATE = 44100


def video_branch(args):
    # --picture-every N: one picture every N seconds, each a key picture.
    rate = "1/{}".format(args.picture_every) if args.picture_every else "{}/1".format(args.fps)
    caps = "video/x-raw,width={w},height={h},framerate={r}".format(w=args.width, h=args.height, r=rate)
    source = ("videotestsrc is-live=true pattern=ball ! {caps} ! timeoverlay font-desc=\"Sans 32\" "
              "! videoconvert ! queue".format(caps=caps))
    # zerolatency: no B-frames, no lookahead. config-interval=1 repeats
    # SPS/PPS with every IDR so late joiners decode cleanly.
    encoder = ("x264enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate={kbps} "
               "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1")
    if args.picture_every:
        gop = 1
    elif args.first_key_after:
        gop = args.fps * args.first_key_after
    else:
        gop = args.fps * 2
    return source + " ! " + encoder.format(gop=gop, kbps=args.bitrate)


def audio_branch(args, payloader):
    return ("audiotestsrc is-live=true wave=sine freq={hz} volume=0.3 ! audioconvert ! audioresample "
            "! audio/x-raw,rate={rate},channels=2 ! queue ! avenc_aac ! rtpmp4gpay name={pay} pt=97"
            .format(hz=args.tone_hz, rate=AUDIO_RATE, pay=payloader))


def launch_line(args):
    if args.launch:
        return args.launch
    parts = []
    if not args.no_video:
        parts.append(video_branch(args))
    if not args.no_audio:
        parts.append(audio_branch(args, "pay1" if not args.no_video else "pay0"))
    return "( " + " ".join(parts) + " )"


def drop_pictures_before(media, seconds):
    """Drops the encoded pictures of a client's first `seconds`, so the first
    key picture that client can decode is the one the encoder makes then."""
    encoder = media.get_element().get_by_name("encoder")
    limit = seconds * Gst.SECOND

    def probe(_pad, info):
        buf = info.get_buffer()
        return Gst.PadProbeReturn.DROP if buf.pts < limit else Gst.PadProbeReturn.OK

    encoder.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe)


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
    parser.add_argument("--picture-every", type=int, default=0, help="one picture every N seconds")
    parser.add_argument("--first-key-after", type=int, default=0,
                        help="a client's first key picture comes after N seconds")
    parser.add_argument("--tcp-only", action="store_true", help="offer RTP over the RTSP connection only")
    parser.add_argument("--launch", help="a gst-launch line to serve instead, payloaders named pay0, pay1, ...")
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
    if args.tcp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if args.first_key_after and not args.no_video:
        factory.connect("media-configure", lambda _f, media: drop_pictures_before(media, args.first_key_after))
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
