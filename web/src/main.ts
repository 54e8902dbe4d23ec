import { createApp } from 'vue'
import './style.css'
import './icons/icons.css'
import './shell/themes.css'
import App from './App.vue'

createApp(App).mount('#app')
