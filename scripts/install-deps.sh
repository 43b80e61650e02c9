#!/usr/bin/env bash
# Installs everything Ombrix needs to build, run and test on Debian 12.
# Safe to run again: apt packages are installed only when missing, npm only when the lock changed.
#
# --cuda-11.8 also installs Debian's CUDA 11.8 toolkit (nvidia-cuda-toolkit, with its host
# compiler g++-11), which releases build their device code with. It is in Debian's non-free
# component; when no package source offers it yet, this adds one for Debian's own archive with
# the contrib, non-free and non-free-firmware components (its dependencies need all three) as
# /etc/apt/sources.list.d/ombrix-non-free.sources.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

cuda_11_8=false
for argument in "$@"; do
    case "$argument" in
        --cuda-11.8) cuda_11_8=true ;;
        *) echo "Unknown option: $argument (the only one is --cuda-11.8)" >&2; exit 2 ;;
    esac
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
    libssl-dev zlib1g-dev libcpp-httplib-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
    libcli11-dev libboost1.81-dev libgtest-dev libgmock-dev libbenchmark-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev
    nodejs npm xvfb xauth chromium python3
    slurm-wlm munge
    file  # CPack finds the binaries it packs (for dpkg-shlibdeps and strip) with it
)
if $cuda_11_8; then
    packages+=(nvidia-cuda-toolkit g++-11)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# Node and npm may come from outside Debian's packages; a working pair is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
    filtered=()
    for package in "${missing[@]}"; do
        [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
    done
    missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    if $cuda_11_8 && ! apt-cache policy nvidia-cuda-toolkit | grep -q 'Candidate: [0-9]'; then
        echo "Enabling Debian's contrib, non-free and non-free-firmware components for CUDA 11.8"
        printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
            'Components: contrib non-free non-free-firmware' \
            'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/ombrix-non-free.sources >/dev/null
        "${sudo_cmd[@]}" apt-get update -q
    fi
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci wipes node_modules, so it runs only when the lock changed since the last install.
# --engine-strict: a package that does not run on this Node (Debian 12's is 18) is refused here,
# where it is named, rather than failing later in a test.
stamp="$root/node_modules/.installed-lock.json"
if ! cmp -s "$root/package-lock.json" "$stamp"; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error --engine-strict)
    cp "$root/package-lock.json" "$stamp"
fi
