// The page loads Vue as a plain script; give the modules the same global under Node.
import * as Vue from "vue";

globalThis.Vue = Vue;
