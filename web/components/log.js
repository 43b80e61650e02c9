// The log box: follows the newest line while the user stays at the bottom, and copies all lines.
import { fmt } from "../format.js";

const { ref, computed, watch, nextTick, onMounted, onBeforeUnmount } = Vue;

const FOLLOW_SLACK_PX = 24;
const COPY_NOTICE_MS = 2500;

export function logText(lines) {
    return lines
        .map(({ time, level, message }) => `${time ? `${time} ` : ""}[${level}] ${message}`)
        .join("\n");
}

// The asynchronous clipboard needs a secure context; a page opened over a network
// address is not one, so fall back to the older copy command.
export async function copyText(text) {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        const area = document.createElement("textarea");
        area.value = text;
        area.readOnly = true;
        area.style.position = "fixed";
        area.style.opacity = "0";
        document.body.append(area);
        area.select();
        let copied = false;
        try {
            copied = document.execCommand("copy");
        } catch {
            copied = false;
        }
        area.remove();
        return copied;
    }
}

export const LogView = {
    props: { lines: { type: Array, default: () => [] } },
    setup(props) {
        const box = ref(null);
        const following = ref(true);
        const copyLabel = ref("Copy logs");
        let copyTimer = null;
        let resizeObserver = null;

        const count = computed(() => `${fmt(props.lines.length)} ${props.lines.length === 1 ? "line" : "lines"}`);
        const toBottom = () => {
            if (box.value) box.value.scrollTop = box.value.scrollHeight;
        };
        const onScroll = () => {
            const el = box.value;
            following.value = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
        };
        // Keyed on the newest line's id: a full log keeps its length but still moves.
        watch(() => props.lines[props.lines.length - 1]?.id, async () => {
            if (!following.value) return;
            await nextTick();
            toBottom();
        });
        onMounted(() => {
            toBottom();
            resizeObserver = new ResizeObserver(() => {
                if (following.value) toBottom();
            });
            resizeObserver.observe(box.value);
        });
        onBeforeUnmount(() => {
            resizeObserver?.disconnect();
            clearTimeout(copyTimer);
        });

        const copy = async () => {
            const copied = await copyText(logText(props.lines));
            copyLabel.value = copied ? "Copied" : "Could not copy";
            clearTimeout(copyTimer);
            copyTimer = setTimeout(() => {
                copyLabel.value = "Copy logs";
            }, COPY_NOTICE_MS);
        };
        return { box, count, copyLabel, copy, onScroll };
    },
    template: `
      <div class="log-view">
        <div class="log-bar">
          <span class="muted">{{ count }}. Copy them into a support ticket when asked.</span>
          <button type="button" id="copy-logs" :disabled="!lines.length" @click="copy">{{ copyLabel }}</button>
        </div>
        <div ref="box" class="log-box" tabindex="0" @scroll="onScroll"><div v-for="line in lines" :key="line.id" class="log-line" :class="line.level"><span v-if="line.time" class="log-time">{{ line.time + " " }}</span><span class="log-level">[{{ line.level }}]</span> {{ line.message }}</div></div>
      </div>`,
};
