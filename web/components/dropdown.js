// The game picker: a field that opens a searchable list of at most MAX_SHOWN games.
import { fmt } from "../format.js";

const { ref, reactive, computed, watch, nextTick, onMounted, onBeforeUnmount } = Vue;

export const MAX_SHOWN = 60;

// Every word must occur in the name or location, in any order.
export function matches(game, search) {
    const words = search.toLowerCase().split(/\s+/).filter(Boolean);
    const text = `${game.name} ${game.location}`.toLowerCase();
    return words.every((word) => text.includes(word));
}

// A game's logo, name and location, as the field and the list both show it.
const GameLabel = {
    props: { game: Object, showLogo: Boolean },
    emits: ["broken"],
    template: `
      <img v-if="showLogo" class="logo" :src="game.logo" alt="" loading="lazy" @error="$emit('broken')">
      <span class="picker-text">
        <span class="picker-name">{{ game.name }}</span>
        <span class="picker-sub">{{ game.location }}</span>
      </span>`,
};

export const GameDropdown = {
    components: { GameLabel },
    props: { games: { type: Array, default: () => [] }, selected: Object, disabled: Boolean },
    emits: ["select"],
    setup(props, { emit }) {
        const open = ref(false);
        const search = ref("");
        const highlight = ref(0);
        const root = ref(null);
        const searchBox = ref(null);
        const list = ref(null);
        const brokenLogos = reactive(new Set());

        const matched = computed(() => props.games.filter((game) => matches(game, search.value)));
        const shown = computed(() => matched.value.slice(0, MAX_SHOWN));
        const hidden = computed(() => matched.value.length - shown.value.length);

        const showLogo = (game) => Boolean(game.logo) && !brokenLogos.has(game.id);
        const scrollToHighlight = () => {
            list.value?.querySelector(".highlighted")?.scrollIntoView({ block: "nearest" });
        };
        const close = () => {
            open.value = false;
        };
        const openList = async () => {
            if (props.disabled) return;
            search.value = "";
            open.value = true;
            await nextTick();
            const chosen = shown.value.findIndex((game) => game.id === props.selected?.id);
            highlight.value = Math.max(chosen, 0);
            searchBox.value?.focus();
            await nextTick();
            scrollToHighlight();
        };
        const choose = (game) => {
            close();
            emit("select", game);
        };
        const move = async (step) => {
            const count = shown.value.length;
            if (!count) return;
            highlight.value = (highlight.value + step + count) % count;
            await nextTick();
            scrollToHighlight();
        };
        const onKey = (event) => {
            if (event.key === "ArrowDown") move(1);
            else if (event.key === "ArrowUp") move(-1);
            else if (event.key === "Enter") {
                const game = shown.value[highlight.value];
                if (game) choose(game);
            } else if (event.key === "Escape") close();
            else return;
            event.preventDefault();
        };

        watch(matched, () => {
            highlight.value = 0;
        });
        watch(() => props.disabled, (disabled) => {
            if (disabled) close();
        });
        const onPress = (event) => {
            if (open.value && !root.value?.contains(event.target)) close();
        };
        onMounted(() => document.addEventListener("mousedown", onPress));
        onBeforeUnmount(() => document.removeEventListener("mousedown", onPress));

        return {
            open, search, highlight, root, searchBox, list, shown, hidden, fmt,
            showLogo, brokenLogos, openList, close, choose, onKey,
        };
    },
    template: `
      <div class="picker" ref="root">
        <button type="button" id="game-button" class="picker-field" :disabled="disabled"
                aria-haspopup="listbox" :aria-expanded="open" @click="open ? close() : openList()">
          <game-label v-if="selected" :game="selected" :show-logo="showLogo(selected)"
                      @broken="brokenLogos.add(selected.id)"></game-label>
          <span v-else class="picker-text">
            <span class="picker-name placeholder">Choose a game</span>
            <span class="picker-sub">Search by name, state or country</span>
          </span>
          <svg class="chevron" :class="{ turned: open }" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M4 6l4 4 4-4"/>
          </svg>
        </button>
        <div v-if="open" class="picker-panel">
          <input ref="searchBox" v-model="search" id="game-search" type="search" autocomplete="off"
                 spellcheck="false" placeholder="Search games, states or countries…"
                 aria-label="Search games" aria-controls="game-list" @keydown="onKey">
          <ul id="game-list" ref="list" role="listbox" aria-label="Games">
            <li v-for="(game, index) in shown" :key="game.id" role="option"
                :aria-selected="index === highlight"
                :class="{ highlighted: index === highlight, chosen: game.id === selected?.id }"
                @mousemove="highlight = index" @click="choose(game)">
              <game-label :game="game" :show-logo="showLogo(game)" @broken="brokenLogos.add(game.id)"></game-label>
            </li>
            <li v-if="hidden > 0" class="picker-note">{{ fmt(hidden) }} more: keep typing to narrow the list.</li>
            <li v-if="!shown.length" class="picker-note">No game matches “{{ search }}”.</li>
          </ul>
        </div>
      </div>`,
};
