// A dialog over the page: Escape, the close button or a press on the backdrop emit "close".
const { onMounted, onBeforeUnmount } = Vue;

export const ModalDialog = {
    props: { name: String, title: String, narrow: Boolean },
    emits: ["close"],
    setup(props, { emit }) {
        const onKey = (event) => {
            if (event.key === "Escape") emit("close");
        };
        onMounted(() => document.addEventListener("keydown", onKey));
        onBeforeUnmount(() => document.removeEventListener("keydown", onKey));
        const onBackdrop = (event) => {
            if (event.target === event.currentTarget) emit("close");
        };
        return { onBackdrop };
    },
    template: `
      <div class="backdrop" @mousedown="onBackdrop">
        <section :id="name" class="dialog" :class="{ narrow }" role="dialog" aria-modal="true"
                 :aria-labelledby="name + '-title'">
          <header class="dialog-head">
            <h2 :id="name + '-title'">{{ title }}</h2>
            <div class="dialog-actions"><slot name="actions"></slot></div>
            <button type="button" class="icon-button" aria-label="Close" title="Close"
                    @click="$emit('close')">
              <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8"/></svg>
            </button>
          </header>
          <div class="dialog-body"><slot></slot></div>
        </section>
      </div>`,
};
