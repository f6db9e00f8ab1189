# The orval image: Debian 12 with the project's own package, which brings
# ffmpeg and the libraries from Debian. Build the package first (see the
# README, "Debian package"), then from the repository:
#   podman build -t orval:5.13.4.1 .        (docker build -f Containerfile ...)
# Another package file: --build-arg DEB=path/to/orval_VERSION_amd64.deb, with
# the path let through .dockerignore.
FROM debian:bookworm-slim

ARG DEB=build-release/orval_*_amd64.deb
COPY ${DEB} /tmp/orval/
# The package's postinst starts nothing without a running systemd.
RUN apt-get update \
    && apt-get install -y --no-install-recommends tini /tmp/orval/*.deb \
    && rm -rf /var/lib/apt/lists/* /tmp/orval

# Foreground mode: the service stays in the foreground and logs to standard
# error too. tini is PID 1, so the service never is: tini reaps any orphan
# and hands SIGTERM to the service alone, which stops its transcoders in
# order (a signal to the whole group would end them under it).
ENV ORVAL_FOREGROUND=1
EXPOSE 8888
ENTRYPOINT ["/usr/bin/tini", "--"]
CMD ["/opt/orval/orval"]
