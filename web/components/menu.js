// A header button that toggles a panel; a press outside or Escape closes it.
const { ref, onMounted, onBeforeUnmount } = Vue;

export const DropMenu = {
    props: { name: String, align: { type: String, default: "right" } },
    setup() {
        const open = ref(false);
        const root = ref(null);
        const close = () => {
            open.value = false;
        };
        const onPress = (event) => {
            if (open.value && !root.value?.contains(event.target)) close();
        };
        const onKey = (event) => {
            if (event.key === "Escape") close();
        };
        onMounted(() => {
            document.addEventListener("mousedown", onPress);
            document.addEventListener("keydown", onKey);
        });
        onBeforeUnmount(() => {
            document.removeEventListener("mousedown", onPress);
            document.removeEventListener("keydown", onKey);
        });
        return { open, root, close };
    },
    template: `
      <div class="menu" ref="root">
        <button type="button" :id="name + '-button'" class="menu-button" :aria-expanded="open"
                :aria-controls="name + '-menu'" @click="open = !open">
          <slot name="button"></slot>
          <svg class="chevron" :class="{ turned: open }" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M4 6l4 4 4-4"/>
          </svg>
        </button>
        <div v-show="open" :id="name + '-menu'" class="menu-panel" :class="'align-' + align">
          <slot :close="close"></slot>
        </div>
      </div>`,
};
