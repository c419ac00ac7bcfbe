#!/bin/busybox sh
# The first process of the test machine (tests/vm/run_vm.sh packs it into the initramfs as
# /init): loads the modules, mounts the host's file system read-only and the shared folder
# writable, runs the test script in a chroot of the host, writes its exit status into the
# shared folder and powers off. Kernel arguments: k4.share=<host path of the shared folder>
# k4.script=<host path of the script>.
/bin/busybox mkdir -p /proc /sys /dev /host
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox --install -s /bin
export PATH=/bin

stop() {
    sync
    poweroff -f
    sleep 5
    echo o >/proc/sysrq-trigger
}

for arg in $(cat /proc/cmdline); do
    case "$arg" in
        k4.share=*) share=${arg#k4.share=} ;;
        k4.script=*) script=${arg#k4.script=} ;;
        k4.keep=*) keep=${arg#k4.keep=} ;;
    esac
done

while read -r m; do
    insmod "/modules/$m" || echo "k4vm: insmod $m failed"
done </modules.list

if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /host; then
    echo "k4vm: the host's file system could not be mounted"
    stop
fi
# The guest's /tmp and /run are its own; a source tree (and its build) that lies below one of
# them on this machine is put back at its place.
case "${keep:-}" in
    /tmp/* | /run/*) mkdir -p /kept && mount --bind "/host$keep" /kept ;;
    *) keep= ;;
esac
mount -t tmpfs -o mode=1777 tmpfs /host/tmp
mount -t tmpfs -o mode=755 tmpfs /host/run
if [ -n "${keep:-}" ]; then
    mkdir -p "/host$keep"
    mount --move /kept "/host$keep"
fi
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share "/host$share"; then
    echo "k4vm: the shared folder could not be mounted"
    stop
fi
echo booted >"/host$share/booted"
mkdir -p /host/run/lock
mount --move /dev /host/dev
mount --move /proc /host/proc
mount --move /sys /host/sys
mount -t devpts -o newinstance,ptmxmode=0666 devpts /host/dev/pts 2>/dev/null

/bin/busybox chroot /host /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 K4_VM_SHARE="$share" /bin/sh -c "cd '$share' && exec '$script'" \
    >"/host$share/guest.log" 2>&1
echo $? >"/host$share/status.tmp"
mv "/host$share/status.tmp" "/host$share/status"
stop
