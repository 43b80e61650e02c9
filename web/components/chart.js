// A result drawn against the job's drawings: the drawn positions and the values its seed
// generates from its offset, one point per drawing, with exact hits ringed. The page's own SVG,
// as many units wide as its frame has pixels, so its text stays readable on a phone.
import { compact } from "../format.js";

const { ref, computed, onMounted, onBeforeUnmount } = Vue;

const HEIGHT = 240;
const MARGIN = { left: 40, right: 14, top: 14, bottom: 30 };

// x and y in the plot for point i of n and position v of 1 … range.
export function chartScale(width, n, range) {
    const plotWidth = width - MARGIN.left - MARGIN.right;
    const plotHeight = HEIGHT - MARGIN.top - MARGIN.bottom;
    return {
        x: (i) => MARGIN.left + (n > 1 ? (plotWidth * i) / (n - 1) : plotWidth / 2),
        y: (v) => MARGIN.top + (range > 1 ? plotHeight * (1 - (v - 1) / (range - 1)) : plotHeight / 2),
    };
}

export function hitIndexes(drawn, values) {
    return drawn.flatMap((position, i) => (values?.[i] === position ? [i] : []));
}

export const ValuesChart = {
    props: {
        drawn: { type: Array, required: true },
        values: { type: Array, default: null },  // null until the app has answered
        range: { type: Number, required: true },
        first: { type: String, default: "" },  // dates of the first and last drawing
        last: { type: String, default: "" },
    },
    setup(props) {
        const frame = ref(null);
        const width = ref(640);
        let observer = null;
        onMounted(() => {
            observer = new ResizeObserver(([entry]) => {
                width.value = Math.max(280, Math.round(entry.contentRect.width));
            });
            observer.observe(frame.value);
        });
        onBeforeUnmount(() => observer?.disconnect());

        const scale = computed(() => chartScale(width.value, props.drawn.length, props.range));
        const path = (list) => list.map((v, i) => `${i ? "L" : "M"}${scale.value.x(i).toFixed(1)},${scale.value.y(v).toFixed(1)}`).join("");
        const drawnPath = computed(() => path(props.drawn));
        const valuesPath = computed(() => (props.values ? path(props.values) : ""));
        const hits = computed(() => hitIndexes(props.drawn, props.values));
        const ticks = computed(() => [...new Set([1, Math.round((props.range + 1) / 2), props.range])]);
        const gaps = computed(() => (props.values ?? []).map((v, i) => ({
            x: scale.value.x(i), from: scale.value.y(props.drawn[i]), to: scale.value.y(v),
        })));
        return { frame, width, HEIGHT, MARGIN, scale, drawnPath, valuesPath, hits, ticks, gaps, compact };
    },
    template: `
      <div ref="frame" class="values-chart">
        <svg :viewBox="'0 0 ' + width + ' ' + HEIGHT" role="img"
             :aria-label="'Drawn positions and generated values, ' + hits.length + ' exact'">
          <g class="grid">
            <g v-for="tick in ticks" :key="tick">
              <line :x1="MARGIN.left" :x2="width - MARGIN.right" :y1="scale.y(tick)" :y2="scale.y(tick)"></line>
              <text :x="MARGIN.left - 6" :y="scale.y(tick)" text-anchor="end" dominant-baseline="middle">{{ compact(tick) }}</text>
            </g>
            <text class="axis-date" :x="MARGIN.left" :y="HEIGHT - 8">{{ first }}</text>
            <text class="axis-date" :x="width - MARGIN.right" :y="HEIGHT - 8" text-anchor="end">{{ last }}</text>
          </g>
          <g class="gaps"><line v-for="(gap, i) in gaps" :key="i" :x1="gap.x" :x2="gap.x" :y1="gap.from" :y2="gap.to"></line></g>
          <path class="drawn-line" :d="drawnPath"></path>
          <path v-if="valuesPath" class="values-line" :d="valuesPath"></path>
          <circle v-for="(v, i) in drawn" :key="'d' + i" class="drawn-point" :cx="scale.x(i)" :cy="scale.y(v)" r="3.5"></circle>
          <rect v-for="(v, i) in values ?? []" :key="'v' + i" class="value-point"
                :x="scale.x(i) - 3" :y="scale.y(v) - 3" width="6" height="6"></rect>
          <circle v-for="i in hits" :key="'h' + i" class="hit-ring" :cx="scale.x(i)" :cy="scale.y(drawn[i])" r="8"></circle>
        </svg>
        <div class="chart-legend">
          <span><i class="key drawn" aria-hidden="true"></i>Drawn</span>
          <span><i class="key generated" aria-hidden="true"></i>Generated</span>
          <span><i class="key hit" aria-hidden="true"></i>Exact hit</span>
        </div>
      </div>`,
};
